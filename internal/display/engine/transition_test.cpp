#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "display/testing/engine_fixture.h"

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
  // Runs a transition to "next" (or a failing show) while serving the engine's jobs here and
  // moving the fake clock along while the title card waits.
  Run transition(bool fail) {
    Run out;
    const base::MonoTime start = clock.Mono();
    std::atomic<bool> done{false};
    std::atomic<bool> showing{false};
    const size_t idle = clock.Sleepers();  // the engine's own tasks that always wait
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
    while (!done) {
      if (auto job = EnginePeer::queue(*engine).Take()) {
        (*job)();
      } else if (EnginePeer::mode(*engine).Kind == "transition" && !showing &&
                 clock.Sleepers() > idle) {
        // A waiter that is just leaving may take a step or two beyond the title card's wait.
        clock.Advance(50ms);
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
  EXPECT_GE(r.waited, 550ms) << "the title card holds the caller on the clock";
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

}  // namespace
}  // namespace vantorel::display
