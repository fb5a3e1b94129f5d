// The pad drive report and clean-up, cached pictures as PNG, one graphic drawn for the designer,
// the designer's vocabulary lists and the program's log file.
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <set>

#include "api/api.h"
#include "base/file.h"
#include "config/store.h"
#include "data/store.h"
#include "device/manager.h"
#include "display/check/fields.h"
#include "display/engine/engine.h"
#include "display/picture_cache.h"
#include "display/preview.h"
#include "gfx/kinds.h"
#include "gfx/lvgl_image.h"
#include "gfx/png.h"
#include "gfx/spec.h"
#include "integ/apps.h"

namespace vantorel::api {

namespace json = base::json;

namespace {

// Folder on the pad's drive that getDrive lists and cleanDrive deletes from; delete paths are
// built as this folder, a slash, then the file name.
constexpr std::string_view kDriveFolder = "customised";
// 256 KiB, that is 262144 bytes: the most the log view reads from the end of studio.log.
constexpr uint64_t kLogTail = 256 * 1024;
// History window used for spark graphics whose spec gives a Window of 0 or less.
constexpr int64_t kSparkWindow = 60;

// Served in this order under "icons" by getGfxMeta; there are 27 names, from "chat" to "net".
const char* const kIcons[] = {"chat",  "mail", "bell",   "spark", "check", "alert", "clock",
                              "bolt",  "cpu",  "music",  "send",  "phone", "code",  "moon",
                              "dot",   "game", "people", "play",  "pause", "heart", "wifi",
                              "cloud", "fire", "memory", "gpu",   "disk",  "net"};
// Served in this order under "ledEffects".
const char* const kLEDEffects[] = {"breathe", "wave",    "rainbow", "meter",
                                   "comet",   "sparkle", "sections"};

// Copies each name into a JSON array, keeping the list's order; the fixed arrays above convert to
// the span directly.
json::Value names(std::span<const char* const> list) {
  json::Array a;
  for (const char* n : list) a.push_back(n);
  return a;
}

// The kinds Studio's picker offers, in its order.
json::Value pickableKinds() {
  json::Array a;
  // Walks gfx::Kinds() in its own order and keeps only entries flagged pickable, so the picker's
  // order follows that table.
  for (const gfx::Kind& k : gfx::Kinds()) {
    if (k.pickable) a.push_back(std::string(k.name));
  }
  return a;
}

// The whole text as a 64-bit floating-point number.
std::optional<double> wholeNumber(std::string_view s) {
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  // Fails on a parse error, on any text after the number and on empty text: "42" gives 42, while
  // "42px", " 42" and "" give nothing.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return d;
}

// A failed read becomes nullopt and its error is dropped, so a missing log file is simply skipped.
std::optional<std::string> readAll(const std::string& path) {
  auto r = base::ReadFile(path);
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace

// serveFrame fills the whole response itself, status and body included, so only a raw reply is
// returned.
base::Result<Reply> Server::getFramesName(const Request& req, Response& res) {
  serveFrame(req.PathValue("name"), res);
  return Reply::rawResponse();
}

base::Result<Reply> Server::postGraphicPreview(const Request& req, Response& res) {
  graphicPreview(req, res);
  return Reply::rawResponse();
}

// apps are listed in the order integ::KnownApps returns them, each in its own JSON form.
base::Result<Reply> Server::getGfxMeta(const Request&, Response&) {
  json::Array apps;
  for (const auto& a : integ::KnownApps()) apps.push_back(a.ToJSON());
  return Reply(json::Record({
      {"icons", names(kIcons)},
      {"ledEffects", names(kLEDEffects)},
      {"kinds", pickableKinds()},
      {"apps", std::move(apps)},
  }));
}

// Only names display::IsDriveName accepts count toward studioFiles and studioBytes, while allFiles
// counts every listed entry; for example a 100-byte and a 20-byte picture plus two other files
// give 2, 120 and 4.
base::Result<Reply> Server::getDrive(const Request&, Response&) {
  // Without a device there is no drive to list; the route then answers with this error text.
  if (d_.Device == nullptr) return base::Fail("the pad's USB drive was not found");
  auto files = d_.Device->DriveFiles(kDriveFolder);
  if (!files) return base::Fail(files.error());
  int64_t studioFiles = 0;
  uint64_t studioBytes = 0;
  for (const auto& [name, size] : *files) {
    if (!display::IsDriveName(name)) continue;
    ++studioFiles;
    studioBytes += size;
  }
  device::DiskSpace space;
  // If DriveSpace fails, free and total keep DiskSpace's defaults instead of failing the report.
  if (auto s = d_.Device->DriveSpace()) space = *s;
  return Reply(json::Record({
      {"studioFiles", studioFiles},
      {"studioBytes", studioBytes},
      {"allFiles", files->size()},
      {"free", space.free},
      {"total", space.total},
  }));
}

base::Result<Reply> Server::getStudioLog(const Request&, Response&) { return Reply(studioLog()); }

// The older log comes first so the download reads in time order; a missing file is skipped, and if
// both are missing the body is empty with status 200.
base::Result<Reply> Server::getStudioLogDownload(const Request&, Response& res) {
  const std::filesystem::path dir = dataDir();
  std::string body;
  if (auto old = readAll((dir / "studio.log.old").string())) body += *old;
  if (auto cur = readAll((dir / "studio.log").string())) body += *cur;
  res.status = 200;
  res.SetHeader("Content-Type", "text/plain; charset=utf-8");
  res.SetHeader("Content-Disposition", "attachment; filename=\"studio.log\"");
  res.SetHeader("Cache-Control", "no-store");
  res.body = std::move(body);
  return Reply::rawResponse();
}

// The config store's folder wins over d_.DataDir whenever a config store is set.
std::string Server::dataDir() const { return d_.Config != nullptr ? d_.Config->Dir : d_.DataDir; }

void Server::serveFrame(const std::string& name, Response& res) {
  if (d_.Pictures == nullptr) {
    plainText(res, 404, "404 page not found");
    return;
  }
  // Any name the cache returns nothing for gets the same plain 404 as having no cache at all.
  auto bytes = d_.Pictures->Bytes(name);
  if (!bytes) {
    plainText(res, 404, "404 page not found");
    return;
  }
  std::string png = std::move(*bytes);
  // ".bin" entries hold LVGL image bytes and are decoded, then re-encoded as RGBA PNG; any other
  // name is sent exactly as stored. A failure at either step answers 500 with the error text.
  if (name.ends_with(".bin")) {
    auto img = gfx::DecodeLVGL(png);
    if (!img) {
      plainText(res, 500, img.error().What());
      return;
    }
    auto enc = gfx::EncodePNGRGBA(*img);
    if (!enc) {
      plainText(res, 500, enc.error().What());
      return;
    }
    png = std::move(*enc);
  }
  res.status = 200;
  res.SetHeader("Content-Type", "image/png");
  // Live slots change under one name; every other name is content-named.
  res.SetHeader("Cache-Control", name.starts_with("l") ? "no-store" : "private, max-age=86400");
  res.body = std::move(png);
}

// Fields are read in the order spec, w and h, value, str; the first bad one answers 400 in plain
// text, with the error placed against the request body by display::JSONError.
void Server::graphicPreview(const Request& req, Response& res) {
  auto v = readJSON(req);
  if (!v) {
    plainText(res, 400, v.error().What());
    return;
  }
  if (!v->IsObject()) {
    plainText(res, 400, "send the graphic as one JSON object");
    return;
  }
  const json::Object& o = v->AsObject();
  gfx::Spec spec;
  int64_t w = 0, h = 0;
  std::optional<double> value;
  std::string str;
  // Returns void, so "return fail(...)" ends graphicPreview right after writing the 400.
  auto fail = [&](const base::Error& e) { plainText(res, 400, display::JSONError(req.body, e)); };
  // An absent or null spec leaves a default gfx::Spec; the lookup also accepts keys in other
  // letter case, such as "Spec".
  if (const auto* s = o.FindFold("spec"); s != nullptr && !s->IsNull()) {
    if (auto r = gfx::SpecFromJSON(*s, "spec", spec); !r) return fail(r.error());
  }
  // An absent or null size stays 0; integers are taken as sent and other numbers are truncated
  // toward zero by the cast.
  for (auto [key, out] : {std::pair{"w", &w}, std::pair{"h", &h}}) {
    const auto* n = o.FindFold(key);
    if (n == nullptr || n->IsNull()) continue;
    if (!n->IsNumber()) return fail(json::TypeError(key, *n, "a number"));
    *out = n->IsInt() ? n->AsInt() : static_cast<int64_t>(n->AsDouble());
  }
  if (const auto* n = o.FindFold("value"); n != nullptr && !n->IsNull()) {
    if (!n->IsNumber()) return fail(json::TypeError("value", *n, "a number"));
    value = n->AsDouble();
  }
  if (const auto* s = o.FindFold("str"); s != nullptr && !s->IsNull()) {
    if (!s->IsString()) return fail(json::TypeError("str", *s, "a string"));
    str = s->AsString();
  }
  // Example: w 1000 becomes 480, h 5 becomes 16, and a missing or negative size becomes 16.
  w = std::clamp<int64_t>(w, 16, 480);
  h = std::clamp<int64_t>(h, 16, 320);

  // An explicit "value" wins. Otherwise the bound store value is used: a number as is, a bool as 1
  // or 0, and a string is kept as Str and, except for the "state" kind, also used as a number when
  // the whole string parses.
  gfx::Value gv;
  // A bound string value found below overwrites this.
  gv.Str = str;
  if (value) {
    gv.Num = *value;
    gv.HasNum = true;
  } else if (!spec.Bind.empty() && d_.Store != nullptr) {
    if (auto got = d_.Store->Get(spec.Bind)) {
      if (got->IsNumber()) {
        gv.Num = got->AsDouble();
        gv.HasNum = true;
      } else if (got->IsBool()) {
        gv.Num = got->AsBool() ? 1 : 0;
        gv.HasNum = true;
      } else if (got->IsString()) {
        gv.Str = got->AsString();
        if (spec.Kind != "state") {
          if (auto n = wholeNumber(gv.Str)) {
            gv.Num = *n;
            gv.HasNum = true;
          }
        }
      }
    }
  }
  // Only spark graphics get histories, one for each non-empty binding, over the same window.
  if (spec.Kind == "spark" && d_.Store != nullptr) {
    const int64_t window = spec.Window > 0 ? spec.Window : kSparkWindow;
    if (!spec.Bind.empty()) gv.History = d_.Store->History(spec.Bind, window);
    if (!spec.Bind2.empty()) gv.History2 = d_.Store->History(spec.Bind2, window);
  }
  // A render failure answers 500; a success is never cached because bound values change.
  auto png = display::RenderPreview(w, h, spec, gv);
  if (!png) {
    plainText(res, 500, png.error().What());
    return;
  }
  res.status = 200;
  res.SetHeader("Content-Type", "image/png");
  res.SetHeader("Cache-Control", "no-store");
  res.body = std::move(*png);
}

// Keeps every image the currently shown scene resolves to and deletes every other IsDriveName file
// in the folder. With no engine, or when CurrentScene reports no scene, nothing is kept, so every
// such file goes.
base::Result<Reply> Server::cleanDrive() {
  if (d_.Device == nullptr) return base::Fail("the pad's USB drive was not found");
  auto files = d_.Device->DriveFiles(kDriveFolder);
  if (!files) return base::Fail(files.error());
  std::set<std::string> keep;
  if (d_.Engine != nullptr) {
    auto [scene, ok] = d_.Engine->CurrentScene();
    if (ok) {
      for (const auto& r : previewScene(scene).resolved) {
        if (!r.Image.empty()) keep.insert(r.Image);
      }
    }
  }
  int64_t removed = 0;
  for (const auto& [name, size] : *files) {
    if (!display::IsDriveName(name) || keep.count(name)) continue;
    // removed counts only the deletes that succeed; other files, and names IsDriveName rejects,
    // are never touched.
    if (d_.Device->DeleteFile(std::string(kDriveFolder) + "/" + name)) ++removed;
  }
  // Called after every cleanup, even one that removed nothing.
  if (d_.Engine != nullptr) d_.Engine->ForgetDrive();
  return Reply(json::Record({{"removed", removed}}));
}

json::Value Server::studioLog() const {
  const std::string path = (std::filesystem::path(dataDir()) / "studio.log").string();
  // Answer for a failed tail read, a missing file included: empty text, size 0 and no "truncated"
  // key.
  const json::Value none = json::Record({{"text", ""}, {"size", 0}, {"path", path}});
  // A pipe or a device in its place would hold this worker, and the exit, until written to.
  auto tail = base::ReadFileTail(path, kLogTail);
  if (!tail) return none;
  std::string text = std::move(tail->text);
  const uint64_t size = tail->size;
  // Offset where the tail starts: for a 307200-byte log it is 307200 - 262144 = 45056, and 0 when
  // the whole file fits.
  const uint64_t start = size > kLogTail ? size - kLogTail : 0;
  // A cut tail may begin mid-line, so everything up to and including the first newline is dropped;
  // a tail with no newline at all becomes empty.
  if (start > 0) {
    auto nl = text.find('\n');
    text = nl == std::string::npos ? std::string() : text.substr(nl + 1);
  }
  return json::Record(
      {{"text", std::move(text)}, {"size", size}, {"path", path}, {"truncated", start > 0}});
}

}  // namespace vantorel::api
