// The pad background routes with a temporary folder as the pad's drive, found through the drive
// setting and through a pad link on a pseudo-terminal; the pad's restart; the pet's picture.
#include <gtest/gtest.h>

#include <filesystem>

#include "api/desk.h"
#include "api/testing/client.h"
#include "api/testing/fixture.h"
#include "api/testing/json.h"
#include "base/file.h"
#include "gfx/image_decode.h"
#include "gfx/lvgl_image.h"
#include "gfx/png.h"
#include "testutil/fake_pad.h"

namespace vantorel::api {
namespace {

namespace json = base::json;
using testing::errorOf;
using testing::Fixture;
using testing::HTTPReply;
using testing::kToken;

struct formField {
  std::string name;
  std::string value;
  std::string filename;  // set: sent as a file
};

// A multipart form POST, its body built as a browser sends one.
HTTPReply PostForm(Fixture& f, const std::string& target, const std::vector<formField>& fields,
                   bool token = true) {
  const std::string boundary = "----VantorelForm7d3a";
  std::string body;
  for (const auto& field : fields) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field.name + "\"";
    if (!field.filename.empty()) {
      body += "; filename=\"" + field.filename + "\"\r\nContent-Type: application/octet-stream";
    }
    body += "\r\n\r\n" + field.value + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  std::vector<std::string> headers = {"Content-Type: multipart/form-data; boundary=" + boundary};
  if (token) headers.push_back(f.Auth());
  return f.Dispatch("POST", target, headers, body);
}

json::Value body(const HTTPReply& r) { return testing::parse(r.body); }

json::Value member(const json::Value& v, std::string_view key) {
  if (!v.IsObject()) return {};
  const json::Value* m = v.AsObject().Find(key);
  return m != nullptr ? *m : json::Value();
}

// A gradient photo as PNG.
std::string photo(int w, int h) {
  gfx::Image img(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.At(x, y);
      p[0] = static_cast<uint8_t>(x * 255 / w);
      p[1] = static_cast<uint8_t>(y * 255 / h);
      p[2] = 90;
      p[3] = 255;
    }
  }
  return gfx::EncodePNGRGBA(img).value();
}

std::pair<int, int> pngSize(const std::string& png) {
  auto img = gfx::DecodeImage(png);
  if (!img) return {0, 0};
  return {img->w, img->h};
}

std::string readFile(const std::string& path) {
  auto b = base::ReadFile(path);
  return b ? *b : std::string();
}

TEST(PadBackground, HumanSizeAndNoDriveWhy) {
  const std::pair<uint64_t, const char*> sizes[] = {
      {0, "0 KB"},
      {524'288, "512 KB"},
      {1'048'575, "1023 KB"},
      {1'048'576, "1.0 MB"},
      {1'572'864, "1.5 MB"},
      {1'073'741'823, "1024.0 MB"},
      {2'147'483'648, "2.0 GB"},
      {31'890'000'000, "29.7 GB"},
  };
  for (const auto& [n, want] : sizes) EXPECT_EQ(humanSize(n), want) << n;

  const std::string notFound =
      "Studio can't see the pad's USB drive: is the pad plugged in (with a data cable, not a "
      "charge-only one)?";
  device::Info info;
  EXPECT_EQ(noDriveWhy({}, info), notFound);
  info.Status = "connected";
  // Linux mounts the drive itself; Windows' own words stay for Windows.
  EXPECT_EQ(noDriveWhy({}, info),
            "The pad is connected, but no mounted drive has the pad's app_icons folder: is its "
            "USB drive mounted?");
  info.Status = "busy";
  EXPECT_EQ(noDriveWhy({}, info),
            "Another program has the pad's serial port open, and Studio can't see the pad's USB "
            "drive either.");

  info.Status = "paused";
  std::vector<device::DriveSeen> seen = {
      {.root = "E:\\", .kind = "fixed", .total = 31'890'000'000},
      {.root = "/media/pad", .kind = "removable", .total = 7'000'000, .appIcons = true},
  };
  EXPECT_EQ(noDriveWhy(seen, info),
            notFound +
                " Drives checked: E: (29.7 GB, no app_icons folder); /media/pad (6.7 MB, "
                "app_icons, but no bg_dark.bin or bg_bright.bin). If one of them is the pad, set "
                "it in Pad & settings > Pad's USB drive.");
}

// A drive named by the setting: list, convert, preview, download, write with a kept original,
// show what the pad holds, and put the original back.
TEST(PadBackground, WriteKeepRestoreThroughTheDriveSetting) {
  testutil::TempDir drive, data;
  Fixture::Options o{.engine = false};
  o.extra.DataDir = data.path();
  Fixture f(o);
  ASSERT_TRUE(f.cfg->Update([&](config::Config& c) { c.drive = drive.path(); }));
  const std::string backups = data.File("pad-backgrounds");

  // The pad's own dark background: 240 × 160 at 8 bits.
  gfx::Image own(240, 160);
  for (size_t i = 0; i < own.pix.size(); i += 4) own.pix[i + 2] = own.pix[i + 3] = 255;
  const std::string original = gfx::EncodeLVGL(own, 8).value();
  ASSERT_TRUE(base::MakeDirs(drive.File("app_icons")));
  ASSERT_TRUE(base::WriteFileAtomic(drive.File("app_icons/bg_dark.bin"), original, 0644));

  auto raw = f.Get("/api/background");
  auto g = body(raw);
  EXPECT_EQ(member(g, "drive"), json::Value(true));
  EXPECT_EQ(member(g, "root"), json::Value(drive.path()));
  EXPECT_EQ(member(g, "folder"), json::Value(drive.File("app_icons")));
  EXPECT_EQ(member(g, "via"), json::Value("setting"));
  EXPECT_EQ(member(g, "status"), json::Value("searching"));
  EXPECT_EQ(member(g, "canRestart"), json::Value(false));
  EXPECT_TRUE(member(g, "why").IsNull());
  // The reply keeps the record order of the files.
  EXPECT_NE(
      raw.body.find(
          R"("files":[{"name":"bg_dark.bin","theme":"dark","exists":true,"w":240,"h":160,"bits":8,"backup":false},)"
          R"({"name":"bg_bright.bin","theme":"bright","exists":false,"w":480,"h":320,"bits":4,"backup":false}])"),
      std::string::npos)
      << raw.body;

  const std::string pic = photo(600, 300);
  const std::string target = "/api/background/bg_dark.bin";

  // Refusals.
  struct refusal {
    std::string target;
    std::vector<formField> fields;
    std::string error;
  };
  const refusal refusals[] = {
      {"/api/background/bg_blue.bin", {{"picture", pic, "a.png"}}, "unknown background file"},
      {target, {{"fit", "cover"}}, "no picture sent"},
      {target, {{"picture", "", ""}}, "no picture sent"},
  };
  for (const auto& r : refusals) {
    auto reply = PostForm(f, r.target, r.fields);
    EXPECT_EQ(reply.status, 400) << r.target;
    EXPECT_EQ(errorOf(reply), r.error) << r.target;
  }
  auto junk = PostForm(f, target, {{"picture", "GIF89a but not really", "a.gif"}});
  EXPECT_EQ(junk.status, 400);
  EXPECT_EQ(errorOf(junk).rfind("can't read that picture (PNG, JPEG or GIF): ", 0), 0u)
      << junk.body;
  auto plain = f.Post(target, R"({"picture":"x"})");
  EXPECT_EQ(plain.status, 400);
  // Before the form: an unknown name is refused whatever the body.
  EXPECT_EQ(errorOf(f.Post("/api/background/bg_blue.bin", "x")), "unknown background file");

  // Preview: a PNG at the pad file's size; nothing written.
  auto preview =
      PostForm(f, target, {{"picture", pic, "a.png"}, {"fit", "contain"}, {"preview", "1"}});
  ASSERT_EQ(preview.status, 200) << preview.body;
  EXPECT_EQ(preview.headers["content-type"], "image/png");
  EXPECT_EQ(pngSize(preview.body), std::make_pair(240, 160));
  EXPECT_FALSE(std::filesystem::exists(backups));
  EXPECT_EQ(readFile(drive.File("app_icons/bg_dark.bin")), original);

  // Download: the pad's file as an attachment; nothing written.
  auto download =
      PostForm(f, target, {{"picture", pic, "a.png"}, {"dither", "1"}, {"download", "1"}});
  ASSERT_EQ(download.status, 200);
  EXPECT_EQ(download.headers["content-type"], "application/octet-stream");
  EXPECT_EQ(download.headers["content-disposition"], "attachment; filename=\"bg_dark.bin\"");
  auto lv = gfx::DecodeLVGL(download.body);
  ASSERT_TRUE(lv) << lv.error().What();
  EXPECT_EQ(lv->w, 240);
  EXPECT_FALSE(std::filesystem::exists(backups));

  // Write: the original is kept first, then the new file lands on the drive.
  auto write = PostForm(f, target, {{"picture", pic, "a.png"}, {"fit", "cover"}});
  ASSERT_EQ(write.status, 200) << write.body;
  auto w = body(write);
  const std::string written = readFile(drive.File("app_icons/bg_dark.bin"));
  EXPECT_NE(written, original);
  EXPECT_EQ(member(w, "bytes"), json::Value(static_cast<int64_t>(written.size())));
  EXPECT_EQ(member(member(w, "files").AsArray()[0], "backup"), json::Value(true));
  EXPECT_EQ(readFile(backups + "/bg_dark.bin"), original);

  // A second write leaves the first kept copy alone.
  auto again = PostForm(f, target, {{"picture", photo(50, 50), "b.png"}});
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(readFile(backups + "/bg_dark.bin"), original);

  // What the pad holds now, as PNG; own token check; other names are not found.
  auto png = f.Get(target + "/png");
  ASSERT_EQ(png.status, 200);
  EXPECT_EQ(png.headers["content-type"], "image/png");
  EXPECT_EQ(png.headers["cache-control"], "no-store");
  EXPECT_EQ(pngSize(png.body), std::make_pair(240, 160));
  auto anon = f.Dispatch("GET", target + "/png");
  EXPECT_EQ(anon.status, 401);
  EXPECT_EQ(anon.body, "unauthorized\n");
  auto viaQuery = f.Dispatch("GET", target + "/png?token=" + kToken);
  EXPECT_EQ(viaQuery.status, 200);
  for (const std::string name : {"bg_bright.bin", "bg_blue.bin"}) {
    auto missing = f.Get("/api/background/" + name + "/png");
    EXPECT_EQ(missing.status, 404) << name;
    EXPECT_EQ(missing.body, "404 page not found\n") << name;
  }

  // Restore puts the original back and keeps the copy.
  auto restore = f.Post(target + "/restore", "");
  ASSERT_EQ(restore.status, 200) << restore.body;
  EXPECT_EQ(member(body(restore), "via"), json::Value("setting"));
  EXPECT_EQ(readFile(drive.File("app_icons/bg_dark.bin")), original);
  EXPECT_EQ(readFile(backups + "/bg_dark.bin"), original);
  auto never = f.Post("/api/background/bg_bright.bin/restore", "");
  EXPECT_EQ(never.status, 400);
  EXPECT_EQ(errorOf(never),
            "Studio has no original of this background (it was never changed from Studio)");
}

// Without a drive the report says why, and a write explains where to put a download instead.
TEST(PadBackground, NoDrive) {
  testutil::TempDir data;
  Fixture::Options o{.engine = false};
  o.extra.DataDir = data.path();
  Fixture f(o);
  // A setting naming a folder that does not exist does not count.
  ASSERT_TRUE(f.cfg->Update([&](config::Config& c) { c.drive = data.File("gone"); }));
  if (!device::FindPadDrive().root.empty()) GTEST_SKIP() << "this machine has a pad drive";

  const std::string why =
      "Studio can't see the pad's USB drive: is the pad plugged in (with a data cable, not a "
      "charge-only one)?";
  auto g = body(f.Get("/api/background"));
  EXPECT_EQ(member(g, "drive"), json::Value(false));
  EXPECT_EQ(member(g, "root"), json::Value(""));
  EXPECT_EQ(member(g, "folder"), json::Value(""));
  EXPECT_EQ(member(g, "via"), json::Value(""));
  ASSERT_TRUE(member(g, "why").IsString());
  EXPECT_EQ(member(g, "why").AsString().rfind(why, 0), 0u);
  EXPECT_TRUE(member(g, "looked").IsArray());
  const json::Value files = member(g, "files");
  ASSERT_TRUE(files.IsArray());
  for (const auto& file : files.AsArray()) {
    EXPECT_EQ(member(file, "exists"), json::Value(false));
    EXPECT_EQ(member(file, "w"), json::Value(int64_t(480)));
    EXPECT_EQ(member(file, "h"), json::Value(int64_t(320)));
    EXPECT_EQ(member(file, "bits"), json::Value(int64_t(4)));
  }

  auto write = PostForm(f, "/api/background/bg_bright.bin", {{"picture", photo(20, 20), "a"}});
  EXPECT_EQ(write.status, 400);
  EXPECT_EQ(errorOf(write),
            why +
                " Or press \"Download\" and copy the file into the pad drive's app_icons "
                "folder yourself.");
  EXPECT_EQ(errorOf(f.Post("/api/background/bg_dark.bin/restore", "")),
            "the pad's USB drive was not found");
  EXPECT_FALSE(std::filesystem::exists(data.File("pad-backgrounds")));
}

// The pad link knows the drive: writes go through its verified copy, and the pad can restart.
TEST(PadBackground, ThroughThePadLink) {
  testutil::TempDir dev, drive, data;
  testutil::FakePad pad(dev.path());
  Fixture::Options o{.engine = false};
  o.padPort = pad.Path();
  o.padDrive = drive.path();
  o.extra.DataDir = data.path();
  Fixture f(o);

  // Not connected yet: the restart is refused with the link's error.
  EXPECT_EQ(f.Post("/api/pad/restart", "").status, 400);

  f.RunLink();
  json::Value g;
  for (int i = 0; i < 500; ++i) {
    g = body(f.Get("/api/background"));
    // "via" turns "usb" only once the link knows the drive, after "canRestart".
    if (member(g, "canRestart") == json::Value(true) && member(g, "via") == json::Value("usb")) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // waits for the link, no timing
  }
  EXPECT_EQ(member(g, "via"), json::Value("usb"));
  EXPECT_EQ(member(g, "status"), json::Value("connected"));
  ASSERT_EQ(member(g, "canRestart"), json::Value(true));

  auto write = PostForm(f, "/api/background/bg_bright.bin", {{"picture", photo(80, 60), "a"}});
  ASSERT_EQ(write.status, 200) << write.body;
  EXPECT_TRUE(std::filesystem::exists(drive.File("app_icons/bg_bright.bin")));
  // The pad had no file of its own, so there is nothing to keep.
  EXPECT_FALSE(std::filesystem::exists(data.File("pad-backgrounds/bg_bright.bin")));

  auto restart = f.Post("/api/pad/restart", "");
  EXPECT_EQ(restart.status, 200) << restart.body;
  EXPECT_EQ(restart.body, "{\"ok\":true}\n");
  EXPECT_TRUE(pad.WaitFor([](const std::vector<testutil::PadFrame>& frames) {
    return std::any_of(frames.begin(), frames.end(),
                       [](const auto& fr) { return fr.kind == "tvq" && fr.payload == "c"; });
  }));
}

TEST(PetPicture, ScaleAndHeaders) {
  Fixture f({.engine = false});
  const std::pair<std::string, std::pair<int, int>> cases[] = {
      {"", {104, 188}},          {"&scale=1", {104, 188}},   {"&scale=2", {208, 376}},
      {"&scale=3", {312, 564}},  {"&scale=5", {312, 564}},   {"&scale=0", {104, 188}},
      {"&scale=-4", {104, 188}}, {"&scale=abc", {104, 188}},
  };
  for (const auto& [query, size] : cases) {
    auto r = f.Dispatch("GET", std::string("/api/pet/picture?pose=dance&token=") + kToken + query);
    ASSERT_EQ(r.status, 200) << query;
    EXPECT_EQ(r.headers["content-type"], "image/png");
    EXPECT_EQ(r.headers["cache-control"], "private, max-age=86400");
    EXPECT_EQ(pngSize(r.body), size) << query;
  }
  auto anon = f.Dispatch("GET", "/api/pet/picture?pose=idle");
  EXPECT_EQ(anon.status, 401);
  EXPECT_EQ(anon.body, "unauthorized\n");
}

}  // namespace
}  // namespace vantorel::api
