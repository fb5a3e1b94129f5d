// Routes that put things on the pad's screen and manage the picture library: the designer's
// measured preview, an unsaved scene, modes, taking the screen back, pictures and folders.
#include <filesystem>

#include "api/api.h"
#include "api/forms.h"
#include "base/file.h"
#include "base/heap.h"
#include "base/text.h"
#include "config/store.h"
#include "data/store.h"
#include "device/manager.h"
#include "display/check/fields.h"
#include "display/engine/engine.h"
#include "display/images.h"
#include "display/preview.h"
#include "display/scene_store.h"

namespace vantorel::api {

namespace json = base::json;

namespace {

// The largest frame the pad accepts.
constexpr int64_t kFrameLimit = 2043;
constexpr size_t kUploadRead = 25u << 20;

json::Value resolvedJSON(const display::Resolved& r) {
  json::RecordBuilder b;
  b.Add("text", r.Text).Add("fg", r.Fg).Add("bg", r.Bg);
  b.Text("image", r.Image).Flag("live", r.Live);
  if (r.Sub.W > 0) {
    b.Add("sub", json::Array{r.Sub.X, r.Sub.Y, r.Sub.W, r.Sub.H});
  }
  return b.Done();
}

}  // namespace

base::Result<Reply> Server::postShow(display::Engine& engine, const Request& req, Response&) {
  auto s = readScene(req);
  if (!s) return base::Fail(s.error());
  if (s->scene.ID.empty()) s->scene.ID = "draft";
  auto r = engine.ShowScene(s->scene);
  if (!r) return base::Fail(r.error());
  return Reply();
}

// The user let go of an unsaved copy of the scene shown through postShow: the stored scene takes
// its place, so the copy goes neither now nor on the pad's next session.
base::Result<Reply> Server::deleteShow(display::Engine& engine, const Request& req) {
  auto r = engine.ShowStored(req.PathValue("id"));
  if (!r) return base::Fail(r.error());
  return Reply();
}

base::Result<Reply> Server::postDisplay(const CusForwarder& forward, const Request& req) {
  // A blank body is refused like any other body that is not an object.
  std::string_view body = req.body;
  if (body.size() > kMaxBody) body = body.substr(0, kMaxBody);
  auto v = parseBody(body);
  if (!v && statusOf(v.error()) == 413) return base::Fail(v.error());
  if (!v || !v->IsObject()) {
    return base::Fail("body must be a JSON object (the pad's cus format)");
  }
  auto r = forward(body, "api");
  if (!r) return base::Fail(r.error());
  return Reply();
}

base::Result<Reply> Server::postTakeback(display::Engine& engine, const Request&, Response&) {
  auto r = engine.TakeBack();
  if (!r) return base::Fail(r.error());
  return Reply();
}

base::Result<Reply> Server::getImages(const Request&, Response&) {
  json::Array list;
  if (d_.Images != nullptr) {
    for (const auto& info : d_.Images->List()) {
      list.push_back(display::ImageInfoToJSON(info));
    }
  }
  return Reply(std::move(list));
}

base::Result<Reply> Server::postImages(display::ImageLib& images, const Request& req, Response&) {
  // The server has taken the form apart, in memory under its body cap.
  std::string type = base::ToLowerASCII(
      base::TrimSpace(req.Header("Content-Type").substr(0, req.Header("Content-Type").find(';'))));
  if (type != "multipart/form-data") {
    return base::Fail("request Content-Type isn't multipart/form-data");
  }
  auto part = req.form.find("file");
  if (part == req.form.end()) {
    return base::Fail("send the picture as multipart field \"file\"");
  }
  std::string_view bytes = part->second.content;
  bytes = bytes.substr(0, std::min(bytes.size(), kUploadRead));
  // The picture's buffers stay in the arenas for the next upload until the uploads stop.
  const base::HeapBurst burst;
  auto info = images.Add(part->second.filename, bytes);
  if (!info) return base::Fail(info.error());
  return Reply(display::ImageInfoToJSON(*info));
}

base::Result<Reply> Server::deleteImagesName(display::ImageLib& images, const Request& req,
                                             Response&) {
  auto r = images.Delete(req.PathValue("name"));
  if (!r) return base::Fail(r.error());
  return Reply();
}

base::Result<Reply> Server::getImagesName(const Request& req, Response& res) {
  std::string path;
  if (d_.Images != nullptr) path = d_.Images->Path(req.PathValue("name"));
  if (path.empty()) {
    plainText(res, 404, "404 page not found");
    return Reply::rawResponse();
  }
  res.SetHeader("Cache-Control", "no-cache");
  serveFile(req, res, path, "image/png");
  return Reply::rawResponse();
}

void serveFile(const Request& req, Response& res, const std::string& path, std::string_view type) {
  auto data = base::ReadFile(path);
  if (!data) {
    plainText(res, 404, "404 page not found");
    return;
  }
  res.SetHeader("Content-Type", std::string(type));
  std::error_code ec;
  auto mtime = std::filesystem::last_write_time(path, ec);
  if (!ec) {
    auto etag = "\"" + std::to_string(mtime.time_since_epoch().count()) + "-" +
                std::to_string(data->size()) + "\"";
    res.SetHeader("ETag", etag);
    if (req.Header("If-None-Match") == etag) {
      res.status = 304;
      return;
    }
  }
  // With a status of 206 the server cuts the body to the asked ranges itself (a header it
  // cannot read never reaches this route).
  res.status = req.HasHeader("Range") ? 206 : 200;
  res.body = std::move(*data);
}

display::PreviewResult Server::previewScene(const display::Scene& scene) {
  const display::Settings settings =
      d_.Engine != nullptr ? d_.Engine->Settings() : display::DefaultSettings();
  data::Store empty;
  const data::Resolver& values = d_.Store != nullptr ? *d_.Store : empty;
  display::HistoryFunc history = [store = d_.Store](std::string_view key, int64_t n) {
    return store != nullptr ? store->History(key, n) : std::vector<double>{};
  };
  // The frames follow the engine's drawing now: pictures off or the pad's drive missing turn a
  // scene into text.
  display::DrawState draw{.settings = settings};
  if (d_.Engine != nullptr) draw.driveMissing = d_.Engine->Status().NoPictures == "drive";
  return display::Preview(values, d_.Pictures, d_.Images, history, settings.PictureMax(), scene,
                          draw);
}

base::Result<Reply> Server::preview(const Request& req) {
  auto s = readScene(req);
  if (!s) return base::Fail(s.error());
  auto res = previewScene(s->scene);

  json::Array frames, sizes, resolved, rects;
  for (const auto& f : res.frames) {
    frames.push_back(f);
    sizes.push_back(static_cast<int64_t>(f.size()));
  }
  for (const auto& r : res.resolved) resolved.push_back(resolvedJSON(r));
  display::Scene norm = s->scene;
  norm.Normalize();
  for (const auto& r : norm.CellRects()) {
    rects.push_back(json::Record({{"X", r.X}, {"Y", r.Y}, {"W", r.W}, {"H", r.H}}));
  }
  json::RecordBuilder b;
  b.Add("frames", std::move(frames))
      .Add("sizes", std::move(sizes))
      .Add("limit", kFrameLimit)
      .Add("resolved", std::move(resolved))
      .Add("rects", std::move(rects));
  if (!res.err) b.Add("error", res.err.error().What());
  return Reply(b.Done());
}

base::Result<Reply> Server::setMode(display::Engine& engine, const Request& req) {
  std::string mode, scene;
  auto st = readRecord(req, [&](json::Fields& f) { f.Get("mode", mode).Get("scene", scene); });
  if (!st) return base::Fail(st.error());
  if (mode == "scene") {
    auto r = engine.ActivateScene(scene);
    if (!r) return base::Fail(r.error());
  } else {
    auto r = engine.SetMode(mode);
    if (!r) return base::Fail(r.error());
  }
  if (d_.Config != nullptr) {
    // A failed save leaves the pad switched; the next start only picks another screen.
    (void)d_.Config->Update([&](config::Config& c) {
      c.lastMode = mode;
      if (mode == "scene") c.lastScene = scene;
    });
  }
  return Reply();
}

base::Result<Reply> Server::notify(const Request& req) {
  std::string text, fg, bg;
  double seconds = 0;
  bool fullscreen = false;
  auto st = readRecord(req, [&](json::Fields& f) {
    f.Get("text", text).Get("seconds", seconds).Get("fg", fg).Get("bg", bg);
    f.Get("fullscreen", fullscreen);
  });
  if (!st) return base::Fail(st.error());
  if (base::TrimSpace(text).empty()) return base::Fail("text is empty");
  // The message is a live value before it is a screen, so scenes can show it too. Once taken
  // it is the program's word: a store full of values from outside does not refuse it, and its
  // text is cut to what one value holds.
  if (d_.Store != nullptr) {
    d_.Store->SetMany(
        "api",
        data::Batch{{"custom.message", std::string(base::CutUTF8(text, data::Store::kMaxValue))}});
  }
  if (auto st = need(Service::Engine); !st) return base::Fail(st.error());
  auto r = d_.Engine->Notify(text, fg, bg, seconds, fullscreen);
  if (!r) return base::Fail(r.error());
  return Reply();
}

base::Result<Reply> Server::openFolder(const Request& req) {
  std::string what;
  if (auto v = parseBody(req.body); v && v->IsObject()) {
    if (auto* w = v->Find("what"); w != nullptr && w->IsString()) what = w->AsString();
  }
  std::string dataDir = d_.Config != nullptr ? d_.Config->Dir : d_.DataDir;
  std::string path;
  if (what == "data") {
    path = dataDir;
  } else if (what == "images") {
    path = dataDir.empty() ? "" : (std::filesystem::path(dataDir) / "images").string();
  } else if (what == "drive") {
    if (d_.Device != nullptr) path = d_.Device->Info().Drive;
  } else if (what == "plugins") {
    if (d_.Plugins != nullptr) path = d_.Plugins->Folder();
  } else {
    return base::Fail("unknown folder");
  }
  if (path.empty()) return base::Fail("not available");
  if (!d_.OpenPath) return base::Fail("not available");
  auto r = d_.OpenPath(path);
  if (!r) return base::Fail(r.error());
  return Reply();
}

}  // namespace vantorel::api
