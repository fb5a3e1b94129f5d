#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "base/log.h"
#include "display/engine/engine.h"
#include "display/picture_cache.h"
#include "display/scene_store.h"
#include "display/testing/engine_fixture.h"
#include "gfx/image_decode.h"
#include "gfx/lvgl_image.h"
#include "testutil/log_lines.h"

namespace vantorel::display {
namespace {

using namespace std::chrono_literals;
using testing::FakeDevice;
using testing::TextScene;
namespace fs = std::filesystem;

// A PNG signature and header chunk of the given size, type, depth and interlace, padded to n.
std::string header(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, uint8_t interlace,
                   size_t n) {
  std::string d("\x89PNG\r\n\x1a\n", 8);
  d += std::string("\0\0\0\x0d", 4) + "IHDR";
  for (uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) d += char((v >> s) & 0xff);
  d += char(depth);
  d += char(type);
  d += '\0';
  d += '\0';
  d += char(interlace);
  d.resize(n, '\0');
  return d;
}

TEST(PngKind, Descriptions) {
  std::string shortHeader = header(64, 64, 8, 6, 0, 33);
  shortHeader.resize(32);
  std::string jpeg("\xff\xd8\xff\xe0", 4);
  jpeg.resize(600, 'x');
  std::string notIHDR = header(64, 64, 8, 6, 0, 100);
  notIHDR[12] = 'X';
  const struct {
    const char* name;
    std::string data;
    const char* want;
  } cases[] = {
      {"rgba", header(64, 64, 8, 6, 0, 5012), "64x64 RGBA 8-bit, 5012 bytes"},
      {"palette interlaced", header(300, 2, 4, 3, 1, 40),
       "300x2 palette 4-bit, interlaced, 40 bytes"},
      {"grey", header(1, 1, 16, 0, 0, 33), "1x1 grey 16-bit, 33 bytes"},
      {"rgb", header(7, 9, 8, 2, 0, 33), "7x9 RGB 8-bit, 33 bytes"},
      {"grey+alpha", header(7, 9, 8, 4, 0, 33), "7x9 grey+alpha 8-bit, 33 bytes"},
      {"unknown type", header(7, 9, 8, 5, 0, 33), "7x9  8-bit, 33 bytes"},
      {"big numbers", header(0xffffffff, 0x80000000, 8, 6, 0, 33),
       "4294967295x2147483648 RGBA 8-bit, 33 bytes"},
      {"32 bytes", shortHeader, "not a PNG"},
      {"jpeg", jpeg, "not a PNG"},
      {"no IHDR", notIHDR, "not a PNG"},
      {"empty", "", "not a PNG"},
  };
  for (const auto& c : cases) EXPECT_EQ(pngKind(c.data), c.want) << c.name;
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// A fake clock that knows when each sleep on it ends, so a test can move it to the end of the
// next short sleep once every sleeper has settled on it.
class SleepClock : public base::FakeClock {
 public:
  base::WaitResult Sleep(const base::Context& ctx, base::Duration d, base::Wake* wake) override {
    std::multiset<base::MonoTime>::iterator it;
    {
      std::lock_guard lk(mu_);
      it = due_.insert(Mono() + d);
    }
    const base::WaitResult r = FakeClock::Sleep(ctx, d, wake);
    std::lock_guard lk(mu_);
    due_.erase(it);
    return r;
  }
  // Moves to the end of the next sleep no longer than max away; false while a sleeper is on its
  // way in or out, or when no such sleep waits.
  bool AdvanceShort(base::Duration max) {
    base::Duration by;
    {
      std::lock_guard lk(mu_);
      if (due_.empty() || Sleepers() != due_.size() || *due_.begin() <= Mono()) return false;
      by = *due_.begin() - Mono();
      if (by > max) return false;
    }
    Advance(by);
    return true;
  }

 private:
  std::mutex mu_;
  std::multiset<base::MonoTime> due_;
};

// The engine with a picture cache on the fake pad and clock; the scene "desk" is on the pad.
class Lab : public ::testing::Test {
 protected:
  Lab() : dev(clock), values(clock), scenes(sceneDir.path(), clock), pics(cacheDir.path(), clock) {}

  void SetUp() override {
    engine = NewEngine(&dev, &values, nullptr, &pics, &scenes, nullptr, DefaultSettings(), clock);
    ASSERT_TRUE(scenes.Save(TextScene("desk", {"a", "b"})));
    ASSERT_TRUE(EnginePeer::call(*engine, [&] { return engine->ActivateScene("desk"); }));
    tick(2);
    ASSERT_TRUE(EnginePeer::applied(*engine));
    dev.Clear();
  }

  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      clock.Advance(Engine::kStepEvery);
      EnginePeer::runJobs(*engine);
      EnginePeer::step(*engine);
    }
  }
  void run(base::Duration d) {
    const base::MonoTime end = clock.Mono() + d;
    while (clock.Mono() < end) tick();
  }
  std::vector<std::string> payloads() const { return dev.Payloads(); }

  // Runs f on a task of its own while another serves the engine's jobs; the clock moves to the
  // end of each wait inside a job (the caller's own 30 s wait is never reached).
  template <class F>
  auto lab(F f) {
    using R = decltype(f());
    std::optional<R> out;
    std::atomic<bool> done{false}, served{false};
    std::jthread caller([&] {
      out.emplace(f());
      done = true;
    });
    std::jthread jobs([&] {
      while (!done) {
        if (EnginePeer::runJobs(*engine) == 0) std::this_thread::yield();
      }
      served = true;
    });
    // A hang guard only: the test's time is the fake clock's.
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    while (!(done && served) && std::chrono::steady_clock::now() < giveUp) {
      // The job's waits (700 ms, the 2 s settle) but never the picture swap's 2.5 s.
      if (!clock.AdvanceShort(2s)) std::this_thread::yield();
    }
    caller.join();
    jobs.join();
    EnginePeer::engineThreadHere(*engine);
    return std::move(*out);
  }

  // Serves jobs until a frame holding text reaches the pad (real time, as a hang guard).
  bool sentSoon(const std::string& text) {
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < giveUp) {
      EnginePeer::runJobs(*engine);
      if (sent(text) > 0) return true;
      std::this_thread::yield();
    }
    return false;
  }
  size_t sent(const std::string& text) const {
    const auto p = payloads();
    return size_t(std::count_if(p.begin(), p.end(), [&](const std::string& s) {
      return s.find(text) != std::string::npos;
    }));
  }

  Mode mode() { return EnginePeer::mode(*engine); }

  SleepClock clock;
  testutil::TempDir sceneDir, cacheDir;
  FakeDevice dev;
  data::Store values;
  SceneStore scenes;
  PictureCache pics;
  std::unique_ptr<Engine> engine;
};

const char* kCopying = "copying test pictures";

TEST_F(Lab, VariantsWithoutADrive) {
  dev.SetDrive("");
  auto vs = EnginePeer::labVariants(*engine);
  ASSERT_TRUE(vs) << vs.error().What();
  const struct {
    const char *letter, *name, *what, *kind;
    int64_t side;
  } want[] = {
      {"A", "laba.png", "64x64 PNG with transparency", "64x64 RGBA 8-bit", 64},
      {"B", "labb.png", "64x64 palette PNG (0.2 format)", "64x64 palette", 64},
      {"C", "labc.bin", "64x64 LVGL .bin 4-bit", "not a PNG", 64},
      {"D", "labd.png", "120x120 PNG, no transparency", "120x120 RGB 8-bit", 120},
  };
  ASSERT_EQ(vs->size(), std::size(want));
  for (size_t i = 0; i < vs->size(); ++i) {
    const labVariant& v = (*vs)[i];
    EXPECT_EQ(v.Letter, want[i].letter);
    EXPECT_EQ(v.Name, want[i].name);
    EXPECT_EQ(v.What, want[i].what);
    EXPECT_EQ(v.W, want[i].side);
    EXPECT_EQ(v.H, want[i].side);
    EXPECT_EQ(pngKind(v.Data).rfind(want[i].kind, 0), 0u) << v.Letter << " " << pngKind(v.Data);
  }

  // A: the black around the check is see-through, the green disc is not.
  auto a = gfx::DecodeImage((*vs)[0].Data);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->At(0, 0)[3], 0);
  EXPECT_EQ(a->At(32, 10)[3], 255);
  EXPECT_GT(a->At(32, 10)[1], a->At(32, 10)[0]);
  // C: an indexed LVGL file of 4 bits a pixel.
  auto c = gfx::ParseLVGLHeader((*vs)[2].Data);
  ASSERT_TRUE(c) << c.error().What();
  EXPECT_EQ(c->bpp, 4);
  EXPECT_EQ(c->width, 64);
  EXPECT_EQ(c->height, 64);
  // D: opaque, purple at its centre.
  auto d = gfx::DecodeImage((*vs)[3].Data);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->At(0, 0)[3], 255);
  EXPECT_GT(d->At(60, 25)[2], d->At(60, 25)[1]);
}

TEST_F(Lab, KeyIconFromTheDrive) {
  testutil::TempDir drive, outside;
  fs::create_directories(drive.File("app_icons/Dir.png"));
  writeFile(drive.File("app_icons/A7.png"), std::string(7, 'x'));
  writeFile(drive.File("app_icons/Big.png"), header(64, 64, 8, 6, 0, 600 * 1024));
  writeFile(drive.File("app_icons/Zeta.PNG"), header(64, 64, 8, 6, 0, 5012));
  writeFile(drive.File("app_icons/alpha.png"), header(32, 16, 8, 3, 0, 100));
  writeFile(drive.File("app_icons/Aa.txt"), header(8, 8, 8, 6, 0, 100));
  writeFile(outside.File("secret.png"), header(8, 8, 8, 6, 0, 100));
  fs::create_symlink(outside.File("secret.png"), drive.File("app_icons/Aout.png"));
  // A named pipe is passed over without waiting for a writer.
  ASSERT_EQ(::mkfifo(drive.File("app_icons/Pipe.png").c_str(), 0600), 0);
  dev.SetDrive(drive.path());

  struct step {
    const char* remove;  // before the step
    std::string what;
    int64_t w, h;
  } steps[] = {
      {nullptr, "your key icon Zeta.PNG (64x64 RGBA 8-bit, 5012 bytes)", 64, 64},
      {"app_icons/Zeta.PNG", "your key icon alpha.png (32x16 palette 8-bit, 100 bytes)", 32, 16},
      {"app_icons/alpha.png", "", 0, 0},
  };
  for (const auto& st : steps) {
    if (st.remove != nullptr) fs::remove(drive.File(st.remove));
    auto vs = EnginePeer::labVariants(*engine);
    ASSERT_TRUE(vs);
    if (st.what.empty()) {
      EXPECT_EQ(vs->size(), 4u);
      continue;
    }
    ASSERT_EQ(vs->size(), 5u) << st.what;
    const labVariant& e = vs->back();
    EXPECT_EQ(e.Letter, "E");
    EXPECT_EQ(e.Name, "labe.png");
    EXPECT_EQ(e.What, st.what);
    EXPECT_EQ(e.W, st.w);
    EXPECT_EQ(e.H, st.h);
  }

  // A file that is no PNG keeps its bytes and shows at 64 x 64.
  writeFile(drive.File("app_icons/b.png"), "not a picture at all");
  auto vs = EnginePeer::labVariants(*engine);
  ASSERT_TRUE(vs);
  ASSERT_EQ(vs->size(), 5u);
  EXPECT_EQ(vs->back().What, "your key icon b.png (not a PNG)");
  EXPECT_EQ(vs->back().Data, "not a picture at all");
  EXPECT_EQ(vs->back().W, 64);
}

TEST_F(Lab, PadNotConnectedShowsNothing) {
  dev.SetConnected(false);
  struct {
    const char* name;
    std::function<base::Result<LabReply>()> run;
  } cases[] = {
      {"picture", [&] { return engine->LabPicture(false); }},
      {"canvas", [&] { return engine->LabPictures("canvas"); }},
      {"grid", [&] { return engine->LabPictures("grid"); }},
  };
  for (const auto& c : cases) {
    auto r = lab(c.run);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().What(), "pad not connected") << c.name;
  }
  EXPECT_TRUE(payloads().empty());
  EXPECT_TRUE(dev.Files().empty());
  EXPECT_EQ(mode().Kind, "scene");
}

TEST_F(Lab, PictureTestCopiesOnceAndEndsAfterFifteenSeconds) {
  auto first = lab([&] { return engine->LabPicture(false); });
  ASSERT_TRUE(first) << first.error().What();
  EXPECT_TRUE(first->wrote);
  EXPECT_EQ(first->ask,
            "Do you see a green circle with a check mark, and is the pad still on this test "
            "screen after 5 seconds?");
  EXPECT_TRUE(first->input.empty());
  // The copying message, then the test screen with the check picture.
  auto sentFirst = payloads();
  ASSERT_EQ(sentFirst.size(), 2u);
  EXPECT_NE(sentFirst[0].find(R"(Pad lab\ncopying test pictures)"), std::string::npos)
      << sentFirst[0];
  EXPECT_NE(sentFirst[0].find("#94A3B8"), std::string::npos);
  EXPECT_NE(sentFirst[1].find("\"cmd\":\"start\""), std::string::npos);
  EXPECT_NE(sentFirst[1].find("Pad lab: picture test"), std::string::npos);
  // Both pictures went to the drive; the screen shows one of them.
  size_t shown = 0;
  for (const auto& [path, bytes] : dev.Files()) {
    if (sentFirst[1].find(path.substr(path.find('/') + 1)) != std::string::npos) ++shown;
  }
  EXPECT_EQ(dev.Files().size(), 2u);
  EXPECT_EQ(shown, 1u);

  // Again: both pictures are known on the drive, no message, nothing written.
  dev.Clear();
  auto second = lab([&] { return engine->LabPicture(false); });
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->wrote);
  EXPECT_EQ(sent(kCopying), 0u);
  ASSERT_EQ(payloads().size(), 1u);
  EXPECT_EQ(payloads()[0], sentFirst[1]);

  EXPECT_EQ(mode().Kind, "notify");
  EXPECT_EQ(engine->Status().Notification, "Pad lab");
  EXPECT_EQ(EnginePeer::notifyUntil(*engine) - clock.Mono(), 15s);
  EXPECT_EQ(EnginePeer::prevMode(*engine).SceneID, "desk");
  run(15s);
  EXPECT_EQ(mode().Kind, "notify");
  tick();
  EXPECT_EQ(mode().Kind, "scene");
  EXPECT_EQ(mode().SceneID, "desk");
  EXPECT_EQ(engine->Status().Notification, "");

  // A test screen that cannot be sent leaves the mode alone.
  tick(2);
  dev.FailSends(-1);
  auto unsent = lab([&] { return engine->LabPicture(false); });
  ASSERT_FALSE(unsent);
  EXPECT_EQ(unsent.error().What(), "write failed");
  EXPECT_EQ(mode().Kind, "scene");
  EXPECT_EQ(mode().SceneID, "desk");
  dev.FailSends(0);
}

TEST_F(Lab, PictureUpdateSwapsByIdAfterTwoAndAHalfSeconds) {
  auto r = lab([&] { return engine->LabPicture(true); });
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_EQ(r->ask,
            "After about 3 seconds, did the green check change to a blue heart (and the text "
            "change)?");
  const std::vector<std::string> copied = [&] {
    std::vector<std::string> out;
    for (const auto& [path, bytes] : dev.Files()) out.push_back(path.substr(path.find('/') + 1));
    return out;
  }();
  ASSERT_EQ(copied.size(), 2u);
  const std::string setup = payloads().back();
  const std::string check = setup.find(copied[0]) != std::string::npos ? copied[0] : copied[1];
  const std::string heart = check == copied[0] ? copied[1] : copied[0];
  EXPECT_EQ(setup.find(heart), std::string::npos);

  const size_t before = payloads().size();
  ASSERT_TRUE(clock.WaitForSleepers(1));  // the swap task
  clock.Advance(2499ms);
  std::this_thread::yield();
  EXPECT_EQ(EnginePeer::queue(*engine).Size(), 0u);
  EXPECT_EQ(payloads().size(), before);
  clock.Advance(1ms);
  ASSERT_TRUE(sentSoon("picture changed by id"));
  EXPECT_EQ(payloads().back(), R"({"cmd":"update","layout":"grid","set":[{"id":0,"image":")" +
                                   heart +
                                   R"("},{"id":1,"text":"Pad lab: picture changed by id"}]})");
  // The swap is no new screen: the test screen still ends at its time.
  EXPECT_EQ(mode().Kind, "notify");
}

TEST_F(Lab, PicturesOnCanvasAlwaysCopyAgain) {
  testutil::TempDir drive;
  fs::create_directories(drive.File("app_icons"));
  writeFile(drive.File("app_icons/key.png"), header(64, 64, 8, 6, 0, 5012));
  dev.SetDrive(drive.path());
  testutil::LogLines logs;

  auto r = lab([&] { return engine->LabPictures("canvas"); });
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_TRUE(r->wrote);
  const std::string what =
      "A = 64x64 PNG with transparency; B = 64x64 palette PNG (0.2 format); C = 64x64 LVGL .bin "
      "4-bit; D = 120x120 PNG, no transparency; E = your key icon key.png (64x64 RGBA 8-bit, "
      "5012 bytes)";
  std::string listed = what;
  for (size_t at = listed.find("; "); at != std::string::npos; at = listed.find("; ", at)) {
    listed.replace(at, 2, ", ");
  }
  EXPECT_EQ(r->ask, "Which letters have a picture above them on the pad? (" + listed + ")");
  EXPECT_EQ(r->input, "Letters you see, e.g. ACE — or none");
  auto lines = logs.All();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "display: pad lab: pictures (canvas) shown: " + what),
      lines.end());

  const std::vector<std::string> want = {
      R"({"clear_canvas":true,"cmd":"start","fullscreen":true})",
      R"({"align":"CENTER","bg":"#000000","cmd":"update","fg":"#E2E8F0","h":40,)"
      R"("text":"Pad lab (canvas): which letters have a picture?","w":480,"x":0,"y":0})",
      R"({"cmd":"update","h":64,"image":"laba.png","w":64,"x":8,"y":56})",
      R"({"align":"CENTER","bg":"#000000","cmd":"update","fg":"#FDE68A","h":36,"text":"A",)"
      R"("w":80,"x":8,"y":190})",
      R"({"cmd":"update","h":64,"image":"labb.png","w":64,"x":102,"y":56})",
      R"({"align":"CENTER","bg":"#000000","cmd":"update","fg":"#FDE68A","h":36,"text":"B",)"
      R"("w":80,"x":102,"y":190})",
      R"({"cmd":"update","h":64,"image":"labc.bin","w":64,"x":196,"y":56})",
      R"({"align":"CENTER","bg":"#000000","cmd":"update","fg":"#FDE68A","h":36,"text":"C",)"
      R"("w":80,"x":196,"y":190})",
      R"({"cmd":"update","h":120,"image":"labd.png","w":120,"x":290,"y":56})",
      R"({"align":"CENTER","bg":"#000000","cmd":"update","fg":"#FDE68A","h":36,"text":"D",)"
      R"("w":80,"x":290,"y":190})",
      R"({"cmd":"update","h":64,"image":"labe.png","w":64,"x":384,"y":56})",
      R"({"align":"CENTER","bg":"#000000","cmd":"update","fg":"#FDE68A","h":36,"text":"E",)"
      R"("w":80,"x":384,"y":190})",
  };
  auto sent1 = payloads();
  ASSERT_EQ(sent1.size(), want.size() + 1);
  EXPECT_NE(sent1[0].find(kCopying), std::string::npos);
  EXPECT_EQ(std::vector<std::string>(sent1.begin() + 1, sent1.end()), want);
  auto files = dev.Files();
  EXPECT_EQ(files.size(), 5u);
  EXPECT_EQ(files["customised/labe.png"], header(64, 64, 8, 6, 0, 5012));
  EXPECT_EQ(EnginePeer::notifyUntil(*engine) - clock.Mono(), 40s);
  // Files went to the drive: the screen is sent again later.
  EXPECT_EQ(EnginePeer::reshow(*engine).size(), 4u);

  // Again: the copying screen first, every file offered again, none changed.
  dev.Clear();
  EnginePeer::reshow(*engine).clear();
  const int64_t writes = dev.Writes();
  auto again = lab([&] { return engine->LabPictures("canvas"); });
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->wrote);
  EXPECT_EQ(dev.Writes(), writes);
  auto sent2 = payloads();
  ASSERT_EQ(sent2.size(), want.size() + 1);
  EXPECT_NE(sent2[0].find(kCopying), std::string::npos);
  EXPECT_TRUE(EnginePeer::reshow(*engine).empty());
  // A lab screen over a lab screen returns to the scene under both.
  EXPECT_EQ(EnginePeer::prevMode(*engine).SceneID, "desk");

  // A changed key icon is written again.
  writeFile(drive.File("app_icons/key.png"), header(64, 64, 8, 2, 0, 400));
  auto third = lab([&] { return engine->LabPictures("canvas"); });
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->wrote);
  EXPECT_EQ(dev.Writes(), writes + 1);
}

TEST_F(Lab, PicturesInGridAndCopyFailures) {
  // A copy that fails ends the test before its screen; the copying message stays.
  dev.FailWrites(-1);
  auto failed = lab([&] { return engine->LabPictures("grid"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().What(), "could not copy laba.png to the pad: write failed");
  ASSERT_EQ(payloads().size(), 1u);
  EXPECT_NE(payloads()[0].find(kCopying), std::string::npos);
  // The status says what the pad shows: the lab's copying message.
  EXPECT_EQ(engine->Status().Mode.Kind, "notify");
  EXPECT_EQ(engine->Status().Notification, "Pad lab");

  // The fake pad's drive has no app_icons folder: four pictures.
  dev.FailWrites(0);
  dev.Clear();
  auto r = lab([&] { return engine->LabPictures("grid"); });
  ASSERT_TRUE(r) << r.error().What();
  const auto sent = payloads();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_NE(sent[0].find(kCopying), std::string::npos);
  std::string all;
  for (size_t i = 1; i < sent.size(); ++i) all += sent[i];
  EXPECT_NE(all.find(R"("cmd":"start","layout":"grid","fullscreen":true)"), std::string::npos)
      << all;
  EXPECT_NE(all.find(R"("cols":["*","*","*","*","*"],"rows":["40","130","36","*"],"gap":4,)"
                     R"("pad":6)"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("Pad lab (grid): which letters have a picture?"), std::string::npos);
  for (const char* name : {"laba.png", "labb.png", "labc.bin", "labd.png"}) {
    EXPECT_NE(all.find(name), std::string::npos) << name;
  }
  EXPECT_EQ(all.find("labe.png"), std::string::npos);
  EXPECT_NE(all.find("#FDE68A"), std::string::npos);
  EXPECT_EQ(r->ask.find("E = "), std::string::npos);
  EXPECT_EQ(engine->Status().Notification, "Pad lab");
  EXPECT_EQ(EnginePeer::notifyUntil(*engine) - clock.Mono(), 40s);
}

}  // namespace
}  // namespace vantorel::display
