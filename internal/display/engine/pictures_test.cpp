#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "base/file.h"
#include "base/log.h"
#include "data/store.h"
#include "display/engine/engine.h"
#include "display/images.h"
#include "display/picture_cache.h"
#include "display/scene_store.h"
#include "display/testing/engine_peer.h"
#include "display/testing/fake_device.h"
#include "display/testing/fake_hub.h"
#include "gfx/png.h"
#include "testutil/eventually.h"
#include "testutil/log_lines.h"
#include "testutil/temp_dir.h"

namespace vantorel::display {
namespace {

using namespace std::chrono_literals;
using testing::FakeDevice;

// A fake clock that also remembers every sleep asked of it, and can move exactly to the end
// of the next one.
class RecordingClock : public base::FakeClock {
 public:
  base::WaitResult Sleep(const base::Context& ctx, base::Duration d, base::Wake* wake) override {
    std::multiset<base::MonoTime>::iterator it;
    {
      std::lock_guard lk(mu_);
      sleeps_.push_back(d);
      it = due_.insert(Mono() + d);
    }
    const base::WaitResult r = FakeClock::Sleep(ctx, d, wake);
    std::lock_guard lk(mu_);
    due_.erase(it);
    return r;
  }
  // Moves to the earliest end of a sleep still ahead; false when there is none.
  bool AdvanceToNext() {
    base::MonoTime next;
    {
      std::lock_guard lk(mu_);
      // A sleep that has not reached the fake clock yet would miss its end.
      if (Sleepers() < due_.size()) return false;
      auto it = due_.upper_bound(Mono());
      if (it == due_.end()) return false;
      next = *it;
    }
    Advance(next - Mono());
    return true;
  }
  std::vector<base::Duration> Sleeps() {
    std::lock_guard lk(mu_);
    return sleeps_;
  }
  void Forget() {
    std::lock_guard lk(mu_);
    sleeps_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<base::Duration> sleeps_;
  std::multiset<base::MonoTime> due_;
};

gfx::Image solid(int w, int h) {
  gfx::Image img(w, h);
  for (size_t i = 0; i < img.pix.size(); i += 4) {
    img.pix[i] = 200;
    img.pix[i + 1] = uint8_t(i % 251);
    img.pix[i + 3] = 255;
  }
  return img;
}

// A gauge with steps + 2 frames, and, when asked, a library picture beside it; placed by
// pixels, so the scene is sent as one setup.
Scene pictureScene(const std::string& id, int64_t steps, bool withImage) {
  Scene s;
  s.ID = id;
  s.Name = "Scene " + id;
  s.Layout = "canvas";
  Widget g;
  g.W = 240;
  g.H = 200;
  g.Type = "graphic";
  g.Graphic = gfx::Spec{};
  g.Graphic->Kind = "gauge";
  g.Graphic->Bind = "cpu";
  g.Graphic->Steps = steps;
  s.Widgets.push_back(g);
  if (withImage) {
    Widget im;
    im.Type = "image";
    im.X = 240;
    im.W = 240;
    im.H = 200;
    im.Image = "logo.png";
    im.Fit = "contain";
    s.Widgets.push_back(im);
  }
  return s;
}

class Preparation : public ::testing::Test {
 protected:
  Preparation()
      : dev(clock),
        values(clock),
        scenes(sceneDir.path(), clock),
        lib(libDir.path()),
        pics(cacheDir.path(), clock) {
    auto png = gfx::EncodePNGFull(solid(64, 48), gfx::PNGLevel::Best);
    EXPECT_TRUE(lib.Add("logo.png", *png));
    values.SetMany("test", {{"cpu", data::Value(50.0)}});
  }

  void SetUp() override { use(DefaultSettings()); }

  void use(Settings s) {
    s.PictureMode = "grid";
    engine = NewEngine(&dev, &values, &lib, &pics, &scenes, nullptr, s, clock);
  }

  void show(const Scene& s) {
    ASSERT_TRUE(scenes.Save(s));
    auto st = EnginePeer::call(*engine, [&] { return engine->ActivateScene(s.ID); });
    ASSERT_TRUE(st) << st.error().What();
    clock.Forget();
  }

  // Lets the preparation task run to its end, moving the clock whenever it sleeps, and takes
  // its result over.
  void pump() {
    // A hang guard only: the test's time is the fake clock's.
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < giveUp) {
      EnginePeer::runJobs(*engine);
      if (EnginePeer::tasksRunning(*engine) == 0 && EnginePeer::queue(*engine).Size() == 0) return;
      if (!clock.AdvanceToNext()) std::this_thread::yield();
    }
    FAIL() << "the preparation did not end";
  }

  // The scene is prepared again, as after a change of its look.
  void redo() {
    EnginePeer::dropPrep(*engine);
    EnginePeer::applied(*engine) = false;
    prepare();
    ASSERT_TRUE(EnginePeer::prep(*engine) && EnginePeer::prep(*engine)->ready);
  }

  // One step starts the preparation; its result is taken over.
  void prepare() {
    EnginePeer::step(*engine);
    pump();
  }

  std::vector<std::string> progress() const {
    std::vector<std::string> out;
    for (const auto& p : dev.Payloads()) {
      if (p.find("Preparing Scene") != std::string::npos) out.push_back(p);
    }
    return out;
  }

  std::vector<std::string> driveFiles() const {
    std::vector<std::string> out;
    for (const auto& [path, data] : dev.Files()) out.push_back(path);
    return out;
  }

  // Calls f on a task of its own while the clock moves for its sleeps.
  template <class F>
  void whileClockRuns(F f) {
    std::atomic<bool> done{false};
    std::jthread t([&] {
      f();
      done = true;
    });
    while (!done) {
      if (!clock.AdvanceToNext()) std::this_thread::yield();
    }
  }

  RecordingClock clock;
  testutil::TempDir sceneDir, libDir, cacheDir;
  FakeDevice dev;
  data::Store values;
  SceneStore scenes;
  ImageLib lib;
  PictureCache pics;
  std::unique_ptr<Engine> engine;
};

TEST_F(Preparation, NewEngineMakesPNGs) { EXPECT_EQ(pics.Format(), "png"); }

TEST_F(Preparation, NothingToPrepareIsReadyAtOnce) {
  Scene text = pictureScene("t", 4, false);
  text.Widgets[0].Type = "text";
  text.Widgets[0].Graphic.reset();
  show(text);
  EnginePeer::step(*engine);
  ASSERT_TRUE(EnginePeer::prep(*engine));
  EXPECT_TRUE(EnginePeer::prep(*engine)->ready);
  EXPECT_EQ(EnginePeer::tasksRunning(*engine), 0u);
  EnginePeer::step(*engine);
  EXPECT_TRUE(EnginePeer::applied(*engine));
  EXPECT_TRUE(progress().empty());
  EXPECT_TRUE(clock.Sleeps().empty());
}

TEST_F(Preparation, CopiesWhatIsMissingThenOnlyWhatChanged) {
  testutil::LogLines logs;
  show(pictureScene("p", 4, true));
  prepare();

  // 6 gauge frames and the picture, behind a progress screen, then the settle wait.
  const auto files = driveFiles();
  ASSERT_EQ(files.size(), 7u);
  for (const auto& f : files) {
    EXPECT_EQ(f.rfind("customised/", 0), 0u) << f;
    EXPECT_TRUE(IsDriveName(f.substr(11))) << f;
  }
  const auto shown = progress();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NE(shown[0].find("0 of 7 pictures - first time only"), std::string::npos);
  EXPECT_NE(shown[1].find("Done - starting the screen"), std::string::npos);
  EXPECT_EQ(clock.Sleeps(), (std::vector<base::Duration>{700ms, 2000ms}));
  EXPECT_TRUE(logs.Has("display: copied 7 of 7 pictures for \"Scene p\" to the pad"));
  const Status st = engine->Status();
  EXPECT_EQ(st.FilesWritten, 7);
  EXPECT_GT(st.LastWriteAt, 0);
  EXPECT_EQ(st.Preparing, "");

  const prepState p = *EnginePeer::prep(*engine);
  EXPECT_TRUE(p.ready);
  EXPECT_FALSE(p.running);
  EXPECT_EQ(p.wrote, 7);
  EXPECT_TRUE(p.sets.at(0));
  ASSERT_EQ(p.statics.count(1), 1u);
  EXPECT_EQ(EnginePeer::onDrive(*engine).size(), 7u);

  // The next step shows the scene with the copied pictures: the gauge at its value's frame.
  EnginePeer::step(*engine);
  ASSERT_TRUE(EnginePeer::applied(*engine));
  const auto& last = EnginePeer::last(*engine);
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[1].Image, p.statics.at(1));
  gfx::Spec g = *pictureScene("p", 4, true).Widgets[0].Graphic;
  g.Bg = "#000000";
  const Rect cell = EnginePeer::drawScene(*engine).CellRects()[0];
  const PicSize size = engine->Settings().pictureSize(cell, pictureScene("p", 4, true).Widgets[0]);
  gfx::Value v;
  v.Num = 50;
  v.HasNum = true;
  EXPECT_EQ(last[0].Image, pics.GraphicFrame(size.W, size.H, g, v, false).name);

  // Everything listed with its size: no progress, no cleaning, no settle wait.
  dev.Clear();
  clock.Forget();
  redo();
  EXPECT_TRUE(progress().empty());
  EXPECT_TRUE(clock.Sleeps().empty());
  EXPECT_EQ(dev.Writes(), 7);

  // A listed file of another size is copied again.
  const std::string changed = files[2];
  dev.PutFile(changed, "short");
  redo();
  EXPECT_EQ(dev.Writes(), 8);
  EXPECT_EQ(dev.Files().at(changed).size(), pics.Bytes(changed.substr(11))->size());
  EXPECT_EQ(clock.Sleeps(), (std::vector<base::Duration>{700ms, 2000ms}));

  // Right after a reconnect with a listing that fails, everything counts as missing; the pad
  // link skips what is already there.
  dev.Clear();
  dev.FailListing("listing broke");
  EnginePeer::onDrive(*engine).clear();
  redo();
  EXPECT_EQ(progress().size(), 2u);
  EXPECT_EQ(dev.Writes(), 8);
  EXPECT_EQ(EnginePeer::onDrive(*engine).size(), 7u);
}

TEST_F(Preparation, StatusEveryEighthCopyAndTheLast) {
  std::vector<std::string> texts;
  auto heard = engine->OnStatus([&](const Status& s) {
    if (texts.empty() || texts.back() != s.Preparing) texts.push_back(s.Preparing);
  });
  show(pictureScene("c", 18, false));  // 20 frames
  prepare();
  EXPECT_EQ(texts, (std::vector<std::string>{"", "Copying graphics to the pad: 1 of 20",
                                             "Copying graphics to the pad: 9 of 20",
                                             "Copying graphics to the pad: 17 of 20",
                                             "Copying graphics to the pad: 20 of 20", ""}));
}

TEST_F(Preparation, WithoutTheDriveTheSceneShowsAsText) {
  testutil::LogLines logs;
  dev.SetDrive("");
  show(pictureScene("n", 4, true));
  prepare();
  EXPECT_TRUE(driveFiles().empty());
  EXPECT_TRUE(progress().empty());
  EXPECT_EQ(engine->Status().LastError, "the pad's USB drive was not found");
  EXPECT_TRUE(EnginePeer::driveMissing(*engine));
  EXPECT_TRUE(
      logs.Has("display: NO PAD DRIVE: \"Scene n\" shows as text until Studio finds the "
               "pad's USB drive"));
  const Scene drawn = EnginePeer::drawScene(*engine);
  for (const auto& w : drawn.Widgets) EXPECT_EQ(w.Type, "text");
}

TEST_F(Preparation, CopyFailureStopsAndIsReported) {
  dev.FailWrites(-1, "disk full");
  show(pictureScene("f", 4, true));
  prepare();
  const std::string err = engine->Status().LastError;
  EXPECT_EQ(err.rfind("could not copy ", 0), 0u) << err;
  EXPECT_NE(err.find(" to the pad: disk full"), std::string::npos) << err;
  ASSERT_TRUE(EnginePeer::prep(*engine));
  EXPECT_NE(EnginePeer::prep(*engine)->failedAt, base::MonoTime{});
  // No "done" screen after a failed copy, and no settle wait.
  const auto shown = progress();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(clock.Sleeps(), (std::vector<base::Duration>{700ms}));
  // The scene still shows, with what is on the drive.
  EnginePeer::step(*engine);
  EXPECT_TRUE(EnginePeer::applied(*engine));
}

TEST_F(Preparation, AStalePreparationStops) {
  show(pictureScene("s", 4, true));
  EnginePeer::step(*engine);
  ASSERT_TRUE(clock.WaitForSleepers(1));  // the wait before cleaning
  const auto before = progress();
  ASSERT_EQ(before.size(), 1u);
  // Another screen takes over before any copy.
  ASSERT_TRUE(EnginePeer::call(*engine, [&] { return engine->SetMode("off"); }));
  clock.Advance(1s);
  pump();
  EXPECT_TRUE(driveFiles().empty());
  EXPECT_EQ(progress(), before);
  EXPECT_FALSE(EnginePeer::prep(*engine));
  EXPECT_EQ(engine->Status().Preparing, "");
}

TEST_F(Preparation, ExtraPicturesRideAlong) {
  auto extra = pics.store("title|x", "title picture", "png");
  ASSERT_TRUE(extra);
  EnginePeer::extra(*engine) = {*extra, "00000000.png"};  // the second has no cache file
  show(pictureScene("e", 4, false));
  prepare();
  EXPECT_EQ(dev.Files().count("customised/" + *extra), 1u);
  EXPECT_EQ(dev.Files().count("customised/00000000.png"), 0u);
  EXPECT_EQ(EnginePeer::extra(*engine), (std::set<std::string>{"00000000.png"}));
}

TEST_F(Preparation, KeyFollowsLookNotValues) {
  const Scene a = pictureScene("k", 4, true);
  const std::string key = EnginePeer::prepKey(*engine, a);
  EXPECT_EQ(key.size(), 20u);
  values.SetMany("test", {{"cpu", data::Value(99.0)}});
  EXPECT_EQ(EnginePeer::prepKey(*engine, a), key);
  Scene b = a;
  b.Widgets[1].W = 100;
  EXPECT_NE(EnginePeer::prepKey(*engine, b), key);
  Scene c = a;
  c.Widgets[1].Fit = "cover";
  EXPECT_NE(EnginePeer::prepKey(*engine, c), key);
  Settings small = DefaultSettings();
  small.Pictures = "small";
  use(small);
  EXPECT_NE(EnginePeer::prepKey(*engine, a), key);
}

TEST_F(Preparation, SettleAfterCopies) {
  const struct {
    int64_t settleMs;
    base::Duration wait;
  } cases[] = {{0, 2s}, {500, 500ms}, {12000, 8s}, {-3, 2s}};
  for (const auto& c : cases) {
    Settings s = DefaultSettings();
    s.SettleMs = c.settleMs;
    use(s);
    clock.Forget();
    const std::string name = DriveName(std::to_string(c.settleMs), "png");
    std::pair<bool, base::Status> r;
    whileClockRuns([&] {
      r = EnginePeer::ensureOnDrive(*engine, {{name, std::to_string(c.settleMs)}});
    });
    EXPECT_TRUE(r.first);
    EXPECT_TRUE(r.second);
    EXPECT_EQ(clock.Sleeps(), (std::vector<base::Duration>{c.wait})) << c.settleMs;
  }
  // Known on the drive and given no bytes: skipped; written again: not counted, no wait.
  clock.Forget();
  const std::string name = DriveName("0", "png");
  auto again = EnginePeer::ensureOnDrive(*engine, {{name, std::nullopt}});
  EXPECT_FALSE(again.first);
  auto same = EnginePeer::ensureOnDrive(*engine, {{name, std::string("0")}});
  EXPECT_FALSE(same.first);
  EXPECT_TRUE(clock.Sleeps().empty());
  // A name the cache does not hold.
  auto missing = EnginePeer::ensureOnDrive(*engine, {{"abcdef01.png", std::nullopt}});
  EXPECT_FALSE(missing.second);
  dev.FailWrites(1, "gone");
  auto failed = EnginePeer::ensureOnDrive(*engine, {{name + "x", std::string("1")}});
  ASSERT_FALSE(failed.second);
  EXPECT_EQ(failed.second.error().What(), "could not copy " + name + "x to the pad: gone");
}

TEST_F(Preparation, CleaningTheDrive) {
  auto names = [](int n, const char* ext, char first = '0') {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%c%07x%s", first, i, ext);
      out.push_back(buf);
    }
    return out;
  };
  struct Case {
    const char* name;
    std::vector<std::string> listed;
    size_t wanted;  // the first ones listed
    uint64_t free;
    size_t removed;
  };
  std::vector<std::string> mixed = names(30, ".bin");
  for (auto& n : names(20, ".png", 'l')) mixed.push_back(n);
  for (const char* other : {"notes.txt", "ABCDEF01.png", "ab.png"}) mixed.push_back(other);
  const Case cases[] = {
      {"800 listed, 300 wanted", names(800, ".png"), 300, 1ull << 30, 40},
      {"100 unused with room", names(100, ".png"), 0, 1ull << 30, 0},
      {"100 unused, drive tight", names(100, ".png"), 0, 100'000, 40},
      {"other format and live slots", mixed, 0, 1ull << 30, 40},
      {"only a few of them", names(5, ".bin"), 0, 1ull << 30, 5},
  };
  for (const auto& c : cases) {
    for (const auto& path : driveFiles()) ASSERT_TRUE(dev.DeleteFile(path));
    for (const auto& n : c.listed) dev.PutFile("customised/" + n, "x");
    dev.SetSpace(c.free, 2ull << 30);
    std::set<std::string> wanted(c.listed.begin(), c.listed.begin() + long(c.wanted));
    clock.Forget();
    whileClockRuns([&] { EnginePeer::cleanDrive(*engine, wanted); });
    const auto left = driveFiles();
    EXPECT_EQ(c.listed.size() - left.size(), c.removed) << c.name;
    for (const auto& w : wanted) {
      EXPECT_TRUE(std::count(left.begin(), left.end(), "customised/" + w)) << c.name;
    }
    for (const char* other : {"notes.txt", "ABCDEF01.png", "ab.png"}) {
      if (std::count(c.listed.begin(), c.listed.end(), other)) {
        EXPECT_TRUE(std::count(left.begin(), left.end(), std::string("customised/") + other));
      }
    }
    EXPECT_EQ(clock.Sleeps().size(), c.removed) << c.name;
  }
}

TEST_F(Preparation, PicturesThatAreNotOnTheDriveKeepTheLastOne) {
  show(pictureScene("q", 4, true));
  prepare();
  EnginePeer::step(*engine);
  ASSERT_TRUE(EnginePeer::applied(*engine))
      << engine->Status().LastError << " prep " << bool(EnginePeer::prep(*engine)) << " "
      << (EnginePeer::prep(*engine) ? EnginePeer::prep(*engine)->ready : false) << " "
      << EnginePeer::mode(*engine).Kind << " " << dev.Payloads().size();
  const Scene drawn = EnginePeer::drawScene(*engine);
  const auto rects = drawn.CellRects();
  const PictureFunc pic = EnginePeer::picturer(*engine, drawn);
  const auto shown = pic(0, rects[0], drawn.Widgets[0]);
  EXPECT_FALSE(shown.second);
  ASSERT_FALSE(shown.first.empty());
  // Off the drive: the frame the widget showed last; the user picture: none.
  EnginePeer::onDrive(*engine).clear();
  EnginePeer::last(*engine)[0].Image = "feedf00d.png";
  EXPECT_EQ(pic(0, rects[0], drawn.Widgets[0]).first, "feedf00d.png");
  EXPECT_EQ(pic(1, rects[1], drawn.Widgets[1]).first, "");
  EnginePeer::last(*engine).clear();
  EXPECT_EQ(pic(0, rects[0], drawn.Widgets[0]).first, "");
  // A live graph picture on the drive wins.
  EnginePeer::graph(*engine).names[0] = "0a0b0c0d.png";
  EnginePeer::onDrive(*engine).insert("0a0b0c0d.png");
  EXPECT_EQ(pic(0, rects[0], drawn.Widgets[0]).first, "0a0b0c0d.png");
  // Without a preparation: nothing.
  EnginePeer::dropPrep(*engine);
  EXPECT_EQ(EnginePeer::picturer(*engine, drawn)(0, rects[0], drawn.Widgets[0]).first, "");
}

// A hub that answers only once its gate opens: the preparation that asks it is under way.
class GatedHub : public testing::FakeHub {
 public:
  std::pair<media::Track, bool> Current() override {
    entered = true;
    (void)base::WaitFor(gate.Ctx(), 1h);
    return FakeHub::Current();
  }
  base::CancelSource gate;
  std::atomic<bool> entered{false};
};

class PreparationAtExit : public Preparation {
 protected:
  void SetUp() override {
    Settings s = DefaultSettings();
    s.PictureMode = "grid";
    engine = NewEngine(&dev, &values, &lib, &pics, &scenes, &hub, s, clock);
  }
  // The engine reads the hub: it goes first.
  void TearDown() override {
    hub.gate.Cancel();
    engine.reset();
  }
  GatedHub hub;
};

// The loop returns only once its tasks have ended, so the picture index written at exit (the
// step after it) holds the album cover that a preparation made as the program was stopping.
TEST_F(PreparationAtExit, ThePicturesMadeAsTheLoopStopsAreInTheIndex) {
  media::Track t;
  t.Title = "Song";
  t.State = "Playing";
  t.Artwork = std::make_shared<const std::string>(
      *gfx::EncodePNGFull(solid(300, 300), gfx::PNGLevel::Best));
  t.HashArt();
  hub.Set(t);
  Scene sc;
  sc.ID = "np";
  sc.Name = "Now";
  sc.Layout = "grid";
  sc.Grid.Cols = {"*", "*"};
  sc.Grid.Rows = {"*"};
  Widget art;
  art.Type = "graphic";
  art.Graphic = gfx::Spec{};
  art.Graphic->Kind = "art";
  sc.Widgets = {art};
  show(sc);
  EnginePeer::step(*engine);  // starts the preparation, which waits for the hub
  ASSERT_TRUE(testutil::Eventually([&] { return hub.entered.load(); }));

  base::CancelSource root;
  root.Cancel();
  std::jthread loop([&] { engine->Run(root.Ctx()); });
  hub.gate.Cancel();
  loop.join();
  EXPECT_EQ(EnginePeer::tasksRunning(*engine), 0u);
  pics.Flush();
  const std::string index = base::ReadFile(cacheDir.File("index.json")).value_or("");
  EXPECT_NE(index.find("cover2|" + t.ArtHash + "|"), std::string::npos) << index;
}

}  // namespace
}  // namespace vantorel::display
