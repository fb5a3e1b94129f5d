// The drive, frame, graphic preview, vocabulary and log routes through the server: a fake pad with
// a temporary folder as its drive, a real picture cache and log files in the data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "api/testing/fixture.h"
#include "api/testing/json.h"
#include "base/file.h"
#include "base/json.h"
#include "display/picture_cache.h"
#include "gfx/image.h"
#include "gfx/image_decode.h"
#include "gfx/lvgl_image.h"
#include "testutil/eventually.h"
#include "testutil/fake_pad.h"

namespace vantorel::api {
namespace {

using testing::Fixture;
namespace json = base::json;
namespace fs = std::filesystem;

using testing::parse;

// Creates the parent folders, then writes the bytes unchanged in binary mode, replacing any
// earlier file.
void write(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// The engine is off, so cleanup has no shown scene and keeps no picture.
TEST(Drive, ReportAndCleanUpOnThePadsDrive) {
  testutil::TempDir dev, drive;
  testutil::FakePad pad(dev.path());
  Fixture::Options o;
  o.engine = false;
  o.padPort = pad.Path();
  o.padDrive = drive.path();
  Fixture f(o);

  // No drive known yet.
  auto r = f.Get("/api/drive");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "{\"error\":\"the pad's USB drive was not found\"}\n");
  EXPECT_EQ(f.Post("/api/drive/cleanup", "").status, 400);

  f.RunLink();
  // Waits until the link has reported the drive's path, which the routes need before they work.
  ASSERT_TRUE(testutil::Eventually([&] { return !f.link->Info().Drive.empty(); }));

  // No folder yet: every count is 0, the space is the drive's.
  auto v = parse(f.Get("/api/drive").body);
  EXPECT_EQ(v.Find("studioFiles")->AsInt(), 0);
  EXPECT_EQ(v.Find("allFiles")->AsInt(), 0);
  EXPECT_GT(v.Find("total")->AsDouble(), 0);

  // Two lower-case names the drive check accepts (100 + 20 = 120 bytes), a user's text file, and
  // an upper-case name it rejects.
  write(drive.File("customised/0a1b2c3d.bin"), std::string(100, 'x'));
  write(drive.File("customised/l0a1b2c3.png"), std::string(20, 'y'));
  write(drive.File("customised/notes.txt"), "mine");
  write(drive.File("customised/0A1B2C3D.bin"), "upper case: not ours");
  v = parse(f.Get("/api/drive").body);
  EXPECT_EQ(v.Find("studioFiles")->AsInt(), 2);
  EXPECT_EQ(v.Find("studioBytes")->AsInt(), 120);
  EXPECT_EQ(v.Find("allFiles")->AsInt(), 4);

  // Without a shown scene every picture of ours goes; other files stay.
  r = f.Post("/api/drive/cleanup", "");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"removed\":2}\n");
  EXPECT_FALSE(fs::exists(drive.File("customised/0a1b2c3d.bin")));
  EXPECT_TRUE(fs::exists(drive.File("customised/notes.txt")));
  EXPECT_TRUE(fs::exists(drive.File("customised/0A1B2C3D.bin")));
}

// A real picture cache on a temporary folder, with a valid LVGL picture, a ".bin" holding junk, a
// live ".png", and a name that is not served.
TEST(Frames, CachedPicturesAsPNG) {
  testutil::TempDir cacheDir;
  display::PictureCache cache(cacheDir.path());
  Fixture::Options o;
  o.engine = false;
  o.extra.Pictures = &cache;
  Fixture f(o);

  // Left three columns opaque red, right three opaque blue, so the colour of a corner pixel shows
  // the picture came through the LVGL-to-PNG step the right way round.
  gfx::Image img(6, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) {
      uint8_t* p = img.At(x, y);
      p[0] = x < 3 ? 255 : 0;
      p[1] = 0;
      p[2] = x < 3 ? 0 : 255;
      p[3] = 255;
    }
  }
  auto lvgl = gfx::EncodeLVGL(img, 8);
  ASSERT_TRUE(lvgl);
  write(cacheDir.File("0a1b2c3d.bin"), *lvgl);
  write(cacheDir.File("0a1b2c3e.bin"), "broken");
  write(cacheDir.File("l0a1b2c3.png"), "live bytes");
  write(cacheDir.File("Readme.txt"), "x");

  auto r = f.Get("/api/frames/0a1b2c3d.bin");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers["content-type"], "image/png");
  EXPECT_EQ(r.headers["cache-control"], "private, max-age=86400");
  auto back = gfx::DecodeImage(r.body);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->w, 6);
  ASSERT_EQ(back->h, 4);
  // Top-left pixel red and bottom-right pixel blue, each channel allowed to be off by 1.
  EXPECT_NEAR(back->At(0, 0)[0], 255, 1);
  EXPECT_NEAR(back->At(5, 3)[2], 255, 1);

  // A live name starting with "l" is sent exactly as stored and never cached.
  r = f.Get("/api/frames/l0a1b2c3.png");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["cache-control"], "no-store");
  EXPECT_EQ(r.body, "live bytes");

  // "broken" fails the LVGL decode, so the answer is a plain-text 500.
  r = f.Get("/api/frames/0a1b2c3e.bin");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.headers["content-type"], "text/plain; charset=utf-8");
  // Covers a name that is not a picture, a picture that is not cached, and a name that tries to
  // escape the folder through an encoded slash.
  for (std::string name : {"Readme.txt", "ffffffff.png", "..%2F0a1b2c3d.bin"}) {
    r = f.Get("/api/frames/" + name);
    EXPECT_EQ(r.status, 404) << name;
    EXPECT_EQ(r.body, "404 page not found\n") << name;
  }
  // Dispatch sends no token, so the route is refused before serveFrame runs.
  EXPECT_EQ(f.Dispatch("GET", "/api/frames/0a1b2c3d.bin").body, "unauthorized\n");
}

TEST(GraphicPreview, ClampsAndAnswersPlainErrors) {
  Fixture f({.engine = false});
  struct row {
    std::string body;
    int status, w, h;
  };
  // The rows check both clamps (1000 to 480, 5 to 16), keys in other letter case with 900 clamped
  // to 320, -3 and a missing h raised to 16, an empty body, and a string where a number belongs.
  const row rows[] = {
      {R"({"spec":{"kind":"bar"},"w":1000,"h":5,"value":40})", 200, 480, 16},
      {R"({"Spec":{"kind":"gauge"},"W":100,"H":900})", 200, 100, 320},
      {R"({"spec":{"kind":"number"},"w":-3})", 200, 16, 16},
      {"", 400, 0, 0},
      {R"({"w":"wide"})", 400, 0, 0},
  };
  for (const auto& c : rows) {
    auto r = f.Post("/api/graphic/preview", c.body);
    ASSERT_EQ(r.status, c.status) << c.body << " " << r.body;
    if (c.status != 200) {
      EXPECT_EQ(r.headers["content-type"], "text/plain; charset=utf-8") << c.body;
      continue;
    }
    EXPECT_EQ(r.headers["cache-control"], "no-store");
    // Reads only the PNG header to get the drawn width and height.
    auto size = gfx::ImageHeader(r.body);
    ASSERT_TRUE(size) << c.body;
    EXPECT_EQ(size->w, c.w) << c.body;
    EXPECT_EQ(size->h, c.h) << c.body;
  }
  // A live text reads as a number except for the state kind.
  f.values.SetMany("api", {{"custom.n", "42"}});
  auto state = f.Post("/api/graphic/preview",
                      R"({"spec":{"kind":"state","bind":"custom.n"},"w":120,"h":40})");
  auto number = f.Post("/api/graphic/preview",
                       R"({"spec":{"kind":"number","bind":"custom.n"},"w":120,"h":40})");
  auto given = f.Post("/api/graphic/preview",
                      R"({"spec":{"kind":"number","bind":"custom.n"},"w":120,"h":40,"value":42})");
  EXPECT_EQ(state.status, 200);
  // Identical bytes show the stored text "42" was drawn as the number 42.
  EXPECT_EQ(number.body, given.body);
}

TEST(Meta, ListsInTheirOrder) {
  Fixture f({.engine = false});
  auto v = parse(f.Get("/api/gfx/meta").body);
  auto list = [&](const char* key) {
    std::vector<std::string> out;
    for (const auto& x : v.Find(key)->AsArray()) out.push_back(x.AsString());
    return out;
  };
  // Checks the count and both ends of the icon list; the other lists are checked in full.
  EXPECT_EQ(list("icons").size(), 27u);
  EXPECT_EQ(list("icons").front(), "chat");
  EXPECT_EQ(list("icons").back(), "net");
  EXPECT_EQ(list("ledEffects"), (std::vector<std::string>{"breathe", "wave", "rainbow", "meter",
                                                          "comet", "sparkle", "sections"}));
  EXPECT_EQ(list("kinds"),
            (std::vector<std::string>{"dial", "pulse", "gauge", "ring", "bar", "number", "spark",
                                      "state", "badge", "label", "icon"}));
  const auto& apps = v.Find("apps")->AsArray();
  ASSERT_EQ(apps.size(), 10u);
  std::vector<std::string> keys;
  for (const auto& m : apps[0].AsObject()) keys.push_back(m.key);
  // The first app's JSON keys, in the order they are written.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "icon", "color", "chat"}));
}

TEST(StudioLog, TailAndDownload) {
  Fixture f({.engine = false});
  const std::string dir = f.cfg->Dir;
  auto v = parse(f.Get("/api/studio-log").body);
  // Without a log file the answer is the empty record, with no "truncated" key.
  EXPECT_EQ(v, json::Record({{"text", ""}, {"size", 0}, {"path", dir + "/studio.log"}}));
  auto r = f.Get("/api/studio-log/download");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");

  // Lines of 100 bytes: 3072 of them make 300 KiB.
  auto lines = [](int n, char c) {
    std::string s;
    for (int i = 0; i < n; ++i) s += std::string(99, c) + "\n";
    return s;
  };
  struct row {
    std::string text;
    bool truncated;
    std::string want;
  };
  // 3072 lines of 100 bytes make 307200 bytes, more than the 262144-byte tail.
  const std::string big = lines(3072, 'a');
  // In the big row the tail starts at 45056, which is 450 lines plus 56 bytes, so the 44 bytes
  // left of that line are cut off.
  const row rows[] = {
      {lines(102, 'b'), false, lines(102, 'b')},
      // The last 256 KiB start 56 bytes into a line: the rest of that line is dropped.
      {big, true, big.substr(big.size() - 262144 + 44)},
  };
  for (const auto& c : rows) {
    write(dir + "/studio.log", c.text);
    v = parse(f.Get("/api/studio-log").body);
    EXPECT_EQ(v.Find("size")->AsInt(), static_cast<int64_t>(c.text.size()));
    EXPECT_EQ(v.Find("truncated")->AsBool(), c.truncated);
    EXPECT_EQ(v.Find("text")->AsString(), c.want);
  }

  // The download puts the old file before the current one.
  write(dir + "/studio.log.old", "old line\n");
  write(dir + "/studio.log", "new line\n");
  r = f.Get("/api/studio-log/download");
  EXPECT_EQ(r.body, "old line\nnew line\n");
  EXPECT_EQ(r.headers["content-disposition"], "attachment; filename=\"studio.log\"");
  EXPECT_EQ(r.headers["cache-control"], "no-store");
  // Without a token the download is refused.
  EXPECT_EQ(f.Dispatch("GET", "/api/studio-log/download").body, "unauthorized\n");
}

}  // namespace
}  // namespace vantorel::api
