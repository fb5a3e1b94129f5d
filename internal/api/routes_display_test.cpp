// The preview, show, mode, take-back, picture and folder routes through the server against the real
// engine, scene store, picture library and picture cache.
#include <gtest/gtest.h>

#include <filesystem>

#include "api/forms.h"
#include "api/testing/fixture.h"
#include "api/testing/json.h"
#include "base/file.h"
#include "base/json.h"
#include "display/picture_cache.h"
#include "gfx/image.h"
#include "gfx/image_decode.h"
#include "gfx/lvgl_image.h"
#include "gfx/png.h"

namespace vantorel::api {
namespace {

using testing::Fixture;
namespace json = base::json;

using testing::parse;

// png builds a w×h RGBA picture whose red and green channels follow x and y, truncated to a byte.
// Pixel (3,7) is 3,7,90,255, and x=300 wraps to 44.
std::string png(int w, int h) {
  gfx::Image img(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.At(x, y);
      p[0] = uint8_t(x);
      p[1] = uint8_t(y);
      p[2] = 90;
      p[3] = 255;
    }
  }
  // A failed encode is recorded and gives an empty string. An upload of that string would then be
  // refused.
  auto bytes = gfx::EncodePNGFull(img, gfx::PNGLevel::Default);
  EXPECT_TRUE(bytes);
  return bytes ? *bytes : std::string();
}

// form builds a multipart body with boundary XyZ. An unrelated "note" field comes first, so the
// route must find the file part by its name. The bytes are inserted raw, and the body closes with
// "--XyZ--".
std::string form(const std::string& field, const std::string& file, const std::string& bytes) {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n"
         "--XyZ\r\nContent-Disposition: form-data; name=\"" +
         field + "\"; filename=\"" + file + "\"\r\nContent-Type: image/png\r\n\r\n" + bytes +
         "\r\n--XyZ--\r\n";
}

// The Content-Type names the same boundary that form uses.
testing::HTTPReply upload(Fixture& f, const std::string& body) {
  return f.Dispatch("POST", "/api/images",
                    {f.Auth(), "Content-Type: multipart/form-data; boundary=XyZ"}, body);
}

TEST(Preview, FramesSizesResolvedAndRects) {
  Fixture f;
  // custom.temp is the value the first widget's template reads.
  f.values.SetMany("api", {{"custom.temp", 21.5}});
  auto r = f.Post("/api/preview", R"({"id":"p","layout":"grid","widgets":[
      {"type":"text","text":"{{custom.temp}} C","colour":"#fff"},
      {"type":"text","text":"two"}]})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto v = parse(r.body);
  std::vector<std::string> keys;
  // The reply's key order is fixed, and no "error" key appears when every frame was built.
  for (const auto& m : v.AsObject()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"frames", "sizes", "limit", "resolved", "rects"}));
  const auto& frames = v.Find("frames")->AsArray();
  const auto& sizes = v.Find("sizes")->AsArray();
  ASSERT_FALSE(frames.empty());
  ASSERT_EQ(frames.size(), sizes.size());
  // Each size is the byte length of the frame at the same index.
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(sizes[i].AsInt(), static_cast<int64_t>(frames[i].AsString().size()));
  }
  EXPECT_EQ(v.Find("limit")->AsInt(), 2043);
  const auto& resolved = v.Find("resolved")->AsArray();
  ASSERT_EQ(resolved.size(), 2u);
  // The template is resolved to "21.5 C". Text widgets carry no image key.
  EXPECT_EQ(resolved[0].Find("text")->AsString(), "21.5 C");
  EXPECT_EQ(resolved[0].Find("image"), nullptr);
  const auto& rects = v.Find("rects")->AsArray();
  // There is one rect per widget, each with keys in X, Y, W, H order.
  ASSERT_EQ(rects.size(), 2u);
  std::vector<std::string> rk;
  for (const auto& m : rects[0].AsObject()) rk.push_back(m.key);
  EXPECT_EQ(rk, (std::vector<std::string>{"X", "Y", "W", "H"}));
  EXPECT_GT(rects[0].Find("W")->AsInt(), 0);

  // A body that is no scene is an error; a scene whose frames cannot be built is not.
  EXPECT_EQ(f.Post("/api/preview", "[1]").status, 400);
  // A canvas widget whose text no frame can hold.
  json::Array many{json::Record({{"type", "text"},
                                 {"text", std::string(3000, 'a')},
                                 {"x", 0},
                                 {"y", 0},
                                 {"w", 200},
                                 {"h", 100}})};
  // 3000 characters in one widget exceed the 2043-byte frame limit. The reply is still 200 but
  // carries an error, and frames and sizes stay in step.
  r = f.Post("/api/preview",
             json::Encode(json::Record({{"id", "big"}, {"layout", "canvas"}, {"widgets", many}})));
  ASSERT_EQ(r.status, 200) << r.body;
  v = parse(r.body);
  ASSERT_NE(v.Find("error"), nullptr) << r.body;
  EXPECT_FALSE(v.Find("error")->AsString().empty());
  EXPECT_EQ(v.Find("limit")->AsInt(), 2043);
  EXPECT_EQ(v.Find("frames")->AsArray().size(), v.Find("sizes")->AsArray().size());
}

TEST(Preview, PictureBudgetFollowsThePicturesSetting) {
  testutil::TempDir cacheDir;
  display::PictureCache cache(cacheDir.path());
  Fixture::Options o;
  // The preview writes converted pictures into this cache, so the test can read back the size each
  // setting produced.
  o.extra.Pictures = &cache;
  Fixture f(o);
  ASSERT_EQ(upload(f, form("file", "photo.png", png(300, 300))).status, 200);
  const std::string scene =
      R"({"id":"p","layout":"free","widgets":[{"type":"image","image":"photo.png",)"
      R"("x":0,"y":0,"w":300,"h":300}]})";
  struct row {
    std::string pictures;
    int64_t maxPixels;
  };
  // Each row gives a setting and its pixel budget. An empty setting gets the same budget as
  // "large". A square fitting 4096 is at most 64×64, and one fitting 7744 at most 88×88. The lower
  // bound is three quarters of the budget: 3072 and 5808.
  for (const row& c : {row{"small", 4096}, row{"", 7744}, row{"large", 7744}}) {
    auto s = f.engine->Settings();
    s.Pictures = c.pictures;
    f.engine->SetSettings(s);
    auto v = parse(f.Post("/api/preview", scene).body);
    const auto& res = v.Find("resolved")->AsArray();
    ASSERT_EQ(res.size(), 1u);
    ASSERT_NE(res[0].Find("image"), nullptr) << c.pictures;
    // The resolved image is a cache name. The file behind it starts with an LVGL header, which
    // gives width and height.
    auto file = cache.Path(res[0].Find("image")->AsString());
    auto bytes = base::ReadFile(file);
    ASSERT_TRUE(bytes) << c.pictures;
    auto img = gfx::ParseLVGLHeader(*bytes);
    ASSERT_TRUE(img) << c.pictures;
    EXPECT_LE(int64_t(img->width) * img->height, c.maxPixels) << c.pictures;
    EXPECT_GT(int64_t(img->width) * img->height, c.maxPixels * 3 / 4) << c.pictures;
  }
}

TEST(Display, ShowModeAndTakeBack) {
  Fixture f;
  ASSERT_EQ(f.Post("/api/scenes",
                   R"({"id":"desk","layout":"grid","widgets":[{"type":"text","text":"hi"}]})")
                .status,
            200);
  // lastMode and lastScene are seeded, so each row shows whether it wrote them.
  ASSERT_TRUE(f.cfg->Update([](config::Config& c) {
    c.lastMode = "idle";
    c.lastScene = "old";
  }));

  struct row {
    std::string body;
    int status;
    std::string error;
    std::string lastMode, lastScene, kind;
  };
  // Failed rows leave the seeded values. Activating desk writes both values. Off and idle write
  // only lastMode, so lastScene stays "desk".
  const row rows[] = {
      {R"({"mode":"scene","scene":"nosuch"})", 400, "", "idle", "old", ""},
      {R"({"mode":"party"})", 400, "unknown mode \"party\"", "idle", "old", ""},
      {R"({"mode":"scene","scene":"desk"})", 200, "", "scene", "desk", "scene"},
      {R"({"mode":"off"})", 200, "", "off", "desk", "off"},
      {R"({"mode":"idle"})", 200, "", "idle", "desk", "idle"},
  };
  for (const auto& c : rows) {
    auto r = f.Post("/api/mode", c.body);
    EXPECT_EQ(r.status, c.status) << c.body << " " << r.body;
    if (!c.error.empty()) {
      EXPECT_EQ(parse(r.body).Find("error")->AsString(), c.error);
    }
    auto cfg = f.cfg->Get();
    EXPECT_EQ(cfg.lastMode, c.lastMode) << c.body;
    EXPECT_EQ(cfg.lastScene, c.lastScene) << c.body;
    // The engine's mode is checked only on rows that succeed.
    if (!c.kind.empty()) {
      EXPECT_EQ(f.engine->Status().Mode.Kind, c.kind) << c.body;
    }
  }

  // An unsaved scene shows under the id "draft".
  auto r = f.Post("/api/show", R"({"layout":"grid","widgets":[{"type":"text","text":"draft"}]})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(f.engine->Status().Mode.Kind, "scene");
  EXPECT_EQ(f.engine->Status().Mode.SceneID, "draft");
  // An empty body is not a scene.
  EXPECT_EQ(f.Post("/api/show", "").status, 400);

  // Taking the screen back leaves the engine in mode "idle".
  ASSERT_EQ(f.Post("/api/takeback", "").status, 200);
  EXPECT_EQ(f.engine->Status().Mode.Kind, "idle");
}

// An unsaved copy shown for the scene on the pad, then let go of: the stored scene takes its
// place there. Another screen, or another scene's id, changes nothing.
TEST(Display, ALetGoCopyMakesWayForTheStoredScene) {
  Fixture f;
  // sent waits for a pad call at index from or later whose payloads contain text. Starting later
  // lets a check ignore what was sent before.
  auto sent = [&](const std::string& text, size_t from) {
    return f.pad.WaitFor([&](const auto& calls) {
      for (size_t i = from; i < calls.size(); ++i) {
        for (const auto& p : calls[i].payloads) {
          if (p.find(text) != std::string::npos) return true;
        }
      }
      return false;
    });
  };
  const std::string stored =
      R"({"id":"desk","name":"Desk","layout":"grid","widgets":[{"type":"text","text":"Kept"}]})";
  ASSERT_EQ(f.Post("/api/scenes", stored).status, 200);
  ASSERT_EQ(f.Post("/api/scenes/desk/activate", "").status, 200);
  ASSERT_TRUE(sent("Kept", 0));
  auto r =
      f.Post("/api/show", R"({"id":"desk","name":"Desk","layout":"grid","widgets":[{"type":"text",)"
                          R"("text":"Dropped"}]})");
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_TRUE(sent("Dropped", 0));

  // "other" runs first and must leave "Dropped" on screen. "desk" then brings back the stored
  // "Kept", and the pad is sent it again. Both deletes answer 200 with ok true.
  for (const char* id : {"other", "desk"}) {
    // The call count is taken before the delete, so the earlier "Kept" frame cannot satisfy the
    // wait.
    const size_t from = f.pad.Calls().size();
    r = f.Delete(std::string("/api/show/") + id);
    ASSERT_EQ(r.status, 200) << id << " " << r.body;
    EXPECT_EQ(parse(r.body).Find("ok")->AsBool(), true);
    const auto [shown, ok] = f.engine->CurrentScene();
    ASSERT_TRUE(ok);
    EXPECT_EQ(shown.Widgets.at(0).Text, std::string(id) == "desk" ? "Kept" : "Dropped") << id;
    if (std::string(id) == "desk") {
      EXPECT_TRUE(sent("Kept", from));
    }
  }
  EXPECT_EQ(f.engine->Status().Mode.SceneID, "desk");

  // With the screen switched off, deleting the copy still answers 200 and leaves the mode "off".
  ASSERT_EQ(f.Post("/api/mode", R"({"mode":"off"})").status, 200);
  ASSERT_EQ(f.Delete("/api/show/desk").status, 200);
  EXPECT_EQ(f.engine->Status().Mode.Kind, "off");
}

TEST(Display, Notify) {
  Fixture f;
  // Whitespace-only text and a missing text are both refused. notify checks the text before it
  // writes the store, so custom.message stays unset.
  for (std::string body : {R"({"text":"  \t "})", R"({"seconds":3})"}) {
    auto r = f.Post("/api/notify", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(parse(r.body).Find("error")->AsString(), "text is empty");
  }
  EXPECT_FALSE(f.values.Get("custom.message").has_value());

  // A successful notice is stored as custom.message, switches the engine to "notify", and its bg
  // colour reaches the last payload.
  auto r = f.Post("/api/notify",
                  R"({"text":"Build passed","seconds":8,"bg":"#14532D","fullscreen":true})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(f.values.Get("custom.message")->AsString(), "Build passed");
  EXPECT_EQ(f.engine->Status().Mode.Kind, "notify");
  EXPECT_EQ(f.engine->Status().Notification, "Build passed");
  EXPECT_NE(f.engine->Status().LastPayload.find("#14532D"), std::string::npos);
}

TEST(Images, UploadListServeAndDelete) {
  Fixture f;
  EXPECT_EQ(f.Get("/api/images").body, "[]\n");
  const std::string pic = png(40, 30);

  struct row {
    std::string contentType, body;
    int status;
    std::string error;
  };
  // The rows are a wrong field name, a non-multipart type, a truncated form and bytes that are not
  // a picture. An empty error means only the 400 status is checked.
  const row bad[] = {
      {"multipart/form-data; boundary=XyZ", form("picture", "a.png", pic), 400,
       "send the picture as multipart field \"file\""},
      {"application/json", "{}", 400, ""},
      {"multipart/form-data; boundary=XyZ", "--XyZ\r\nbroken", 400, ""},
      {"multipart/form-data; boundary=XyZ", form("file", "a.png", "not a picture"), 400, ""},
  };
  for (const auto& c : bad) {
    auto r =
        f.Dispatch("POST", "/api/images", {f.Auth(), "Content-Type: " + c.contentType}, c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    if (!c.error.empty()) {
      EXPECT_EQ(parse(r.body).Find("error")->AsString(), c.error);
    }
  }
  // No failed upload left a picture behind.
  EXPECT_EQ(f.Get("/api/images").body, "[]\n");

  auto r = upload(f, form("file", "My Photo.png", pic));
  ASSERT_EQ(r.status, 200) << r.body;
  auto info = parse(r.body);
  // The stored name is read from the reply rather than assumed from "My Photo.png".
  std::string name = info.Find("name")->AsString();
  EXPECT_EQ(info.Find("w")->AsInt(), 40);
  EXPECT_EQ(info.Find("h")->AsInt(), 30);
  auto list = parse(f.Get("/api/images").body);
  ASSERT_EQ(list.AsArray().size(), 1u);
  EXPECT_EQ(list.AsArray()[0].Find("name")->AsString(), name);

  // The file: token checked by the route itself, also as a query value for image elements.
  EXPECT_EQ(f.Dispatch("GET", "/api/images/" + name).body, "unauthorized\n");
  r = f.Dispatch("GET", "/api/images/" + name + "?token=" + testing::kToken);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["cache-control"], "no-cache");
  EXPECT_EQ(r.headers["content-type"], "image/png");
  auto stored = base::ReadFile(f.images->Path(name));
  ASSERT_TRUE(stored);
  EXPECT_EQ(r.body, *stored);
  // Ranges are the server's: on the socket from here.
  f.Start();
  r = testing::Call(f.port, "GET", "/api/images/" + name, {f.Auth(), "Range: bytes=1-3"});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, stored->substr(1, 3));
  // The ETag from the previous reply is sent back, and a matching file answers 304 with no body.
  r = testing::Call(f.port, "GET", "/api/images/" + name,
                    {f.Auth(), std::string("If-None-Match: ") + r.headers["etag"]});
  EXPECT_EQ(r.status, 304);
  // Unknown names and encoded paths that climb out of the folder all get the plain 404 text.
  for (std::string missing : {"nosuch.png", "..%2Fconfig.json", "%2E%2E"}) {
    r = f.Get("/api/images/" + missing);
    EXPECT_EQ(r.status, 404) << missing;
    EXPECT_EQ(r.body, "404 page not found\n") << missing;
  }

  // Deleting an unknown picture is a 400. A known one answers {"ok":true} and empties the list.
  EXPECT_EQ(f.Delete("/api/images/nosuch.png").status, 400);
  EXPECT_EQ(f.Delete("/api/images/" + name).body, "{\"ok\":true}\n");
  EXPECT_EQ(f.Get("/api/images").body, "[]\n");
}

TEST(Open, FoldersByName) {
  std::vector<std::string> opened;
  Fixture::Options o{.engine = false};
  // OpenPath only records the path and succeeds, so the test sees which folder each body chose.
  o.extra.OpenPath = [&](const std::string& p) -> base::Status {
    opened.push_back(p);
    return base::Ok();
  };
  Fixture f(o);
  struct row {
    std::string body;
    int status;
    std::string error;
    std::string path;  // relative to the data folder
  };
  // "drive" and "plugins" resolve to no path here, which gives "not available". A body that is not
  // JSON, or is empty, leaves what empty, so it is an unknown folder.
  const row rows[] = {
      {R"({"what":"data"})", 200, "", "data"},
      {R"({"what":"images"})", 200, "", "data/images"},
      {R"({"what":"drive"})", 400, "not available", ""},
      {R"({"what":"plugins"})", 400, "not available", ""},
      {R"({"what":"home"})", 400, "unknown folder", ""},
      {"not json", 400, "unknown folder", ""},
      {"", 400, "unknown folder", ""},
  };
  for (const auto& c : rows) {
    // The list is cleared for each row, so a refused row can be shown to open nothing.
    opened.clear();
    auto r = f.Post("/api/open", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    if (!c.error.empty()) {
      EXPECT_EQ(parse(r.body).Find("error")->AsString(), c.error) << c.body;
    }
    if (c.path.empty()) {
      EXPECT_TRUE(opened.empty()) << c.body;
    } else {
      ASSERT_EQ(opened.size(), 1u);
      // Both paths are normalised lexically before comparing, so a trailing separator or a "."
      // part does not matter.
      EXPECT_EQ(std::filesystem::path(opened[0]).lexically_normal(),
                std::filesystem::path(f.tmp.File(c.path)).lexically_normal())
          << c.body;
    }
  }
}

}  // namespace
}  // namespace vantorel::api
