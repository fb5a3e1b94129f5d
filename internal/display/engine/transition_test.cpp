#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "display/picture_cache.h"
#include "display/testing/engine_fixture.h"
#include "gfx/image_decode.h"

namespace vantorel::display {
namespace {

using namespace std::chrono_literals;
using testing::EngineFixture;
using testing::TextScene;

class Transitions : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    save(TextScene("desk", {"a"}));
    save(TextScene("next", {"b"}));
  }
  void set(bool transition, bool sticky, bool ledFx) {
    Settings s = engine->Settings();
    s.Transition = transition;
    s.Sticky = sticky;
    s.LedFx = ledFx;
    engine->SetSettings(s);
    EnginePeer::runJobs(*engine);
  }

  struct Run {
    base::Status result;
    std::vector<std::string> before;  // sent before show ran
    base::Duration waited{};          // fake time from the call to show
  };
  // Whether someone sleeps the title card's 550 ms, no less and no more.
  bool titleWait() const {
    const auto w = clock.Waits();
    return std::find(w.begin(), w.end(), base::Duration(550ms)) != w.end();
  }
  // Runs a transition to "next" (or a failing show) while serving the engine's jobs here and
  // moving the fake clock along while the title card waits.
  Run transition(bool fail) {
    Run out;
    const base::MonoTime start = clock.Mono();
    std::atomic<bool> done{false};
    std::atomic<bool> showing{false};
    std::jthread t([&] {
      out.result = engine->Transition("Next", "SCREEN 2 OF 3", 1, 3, "#22C55E", [&] {
        showing = true;
        out.before = payloads();
        out.waited = clock.Mono() - start;
        if (fail) return base::Status(base::Fail("scene \"gone\" not found"));
        return engine->ActivateScene("next");
      });
      done = true;
    });
    EnginePeer::engineThreadHere(*engine);
    bool waited = false;
    while (!done) {
      if (auto job = EnginePeer::queue(*engine).Take()) {
        (*job)();
      } else if (EnginePeer::mode(*engine).Kind == "transition" && !showing && !waited &&
                 titleWait()) {
        // The caller waits on the title card; one move of the clock ends exactly that wait.
        clock.Advance(550ms);
        waited = true;
      } else {
        std::this_thread::yield();
      }
    }
    t.join();
    return out;
  }
};

TEST_F(Transitions, OffOrKeptOnlySweeps) {
  struct Case {
    bool transition, sticky, connected;
  } cases[] = {{false, false, true}, {true, true, true}, {true, false, false}};
  for (const auto& c : cases) {
    show("desk");
    set(c.transition, c.sticky, true);
    dev.SetConnected(c.connected);
    dev.Clear();
    EnginePeer::leds(*engine).overlay.reset();
    Run r = transition(false);
    EXPECT_TRUE(r.result) << r.result.error().What();
    EXPECT_TRUE(r.before.empty());
    EXPECT_EQ(r.waited, 0s);
    ASSERT_TRUE(EnginePeer::leds(*engine).overlay.has_value());
    EXPECT_EQ(EnginePeer::leds(*engine).overlay->kind, "sweep");
    EXPECT_EQ(EnginePeer::mode(*engine).SceneID, "next");
    dev.SetConnected(true);
  }
}

TEST_F(Transitions, TitleAsTextThenShow) {
  show("desk");
  set(true, false, false);
  dev.Clear();
  Run r = transition(false);
  ASSERT_TRUE(r.result) << r.result.error().What();
  ASSERT_EQ(r.before.size(), 1u);
  EXPECT_NE(r.before[0].find("Next"), std::string::npos) << r.before[0];
  EXPECT_NE(r.before[0].find("#22C55E"), std::string::npos);
  EXPECT_EQ(r.waited, 550ms) << "the title card holds the caller on the clock";
  EXPECT_FALSE(EnginePeer::leds(*engine).overlay.has_value()) << "ledFx is off";
  EXPECT_EQ(EnginePeer::mode(*engine).Kind, "scene");
  EXPECT_EQ(EnginePeer::mode(*engine).SceneID, "next");
}

TEST_F(Transitions, FailingShowReturnsToTheOldMode) {
  show("desk");
  set(true, false, false);
  Run r = transition(true);
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().What(), "scene \"gone\" not found");
  EXPECT_EQ(EnginePeer::mode(*engine).Kind, "scene");
  EXPECT_EQ(EnginePeer::mode(*engine).SceneID, "desk");
  EXPECT_FALSE(EnginePeer::applied(*engine)) << "the old scene is drawn again";
}

// With the picture cache: the rendered title card once its picture is on the pad's drive.
class TitlePictures : public Transitions {
 protected:
  TitlePictures() : pics(cacheDir.path(), clock) {}
  void SetUp() override {
    engine = NewEngine(&dev, &values, nullptr, &pics, &scenes, nullptr, DefaultSettings(), clock);
    save(TextScene("desk", {"a"}));
    save(TextScene("next", {"b"}));
  }
  void TearDown() override { engine.reset(); }

  void settle() { EngineFixture::settle(clock.Sleepers()); }

  testutil::TempDir cacheDir;
  PictureCache pics;
};

TEST_F(TitlePictures, TextFirstThenTheTitlePictureAfterThePreparation) {
  show("desk");
  set(true, false, false);

  // The title picture is drawn at once but is not on the drive yet: the name shows as text.
  dev.Clear();
  Run first = transition(false);
  ASSERT_TRUE(first.result) << first.result.error().What();
  ASSERT_EQ(first.before.size(), 1u);
  ASSERT_EQ(EnginePeer::extra(*engine).size(), 1u);
  const std::string name = *EnginePeer::extra(*engine).begin();
  EXPECT_EQ(first.before[0].find(name), std::string::npos);
  EXPECT_NE(first.before[0].find("Next"), std::string::npos);
  EXPECT_EQ(first.waited, 550ms);
  auto pic = gfx::DecodeImage(*pics.Bytes(name));
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->w, 440);
  EXPECT_EQ(pic->h, 150);

  // The next preparation copies it; the next title card shows it.
  for (int i = 0; i < 5 && !EnginePeer::applied(*engine); ++i) {
    tick();
    settle();
  }
  ASSERT_TRUE(EnginePeer::applied(*engine));
  EXPECT_EQ(dev.Files().count("customised/" + name), 1u);
  EXPECT_TRUE(EnginePeer::extra(*engine).empty());
  dev.Clear();
  Run second = transition(false);
  ASSERT_TRUE(second.result) << second.result.error().What();
  ASSERT_EQ(second.before.size(), 1u);
  EXPECT_NE(second.before[0].find(name), std::string::npos) << second.before[0];
  EXPECT_EQ(second.waited, 550ms);
  EXPECT_EQ(EnginePeer::mode(*engine).Kind, "scene");
  EXPECT_EQ(EnginePeer::mode(*engine).SceneID, "next");
}

}  // namespace
}  // namespace vantorel::display
