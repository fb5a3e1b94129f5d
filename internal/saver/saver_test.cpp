/*
 * Exercises Saver against a FakeScreen that logs its calls and a Rig that moves a fake clock and
 * the idle time together. Each test drives Tick the way the application would. The tests cover
 * automatic start and cycle turns, a busy screen and switching savers off, manual starts and
 * arming, IdleKnown, Stop's restore rules, and the rain and moon values written to the store.
 */
#include "saver/saver.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace vantorel::saver {
namespace {

using namespace std::chrono_literals;

struct FakeScreen : Screen {
  bool busy = false;
  // The screen starts on the clock scene, which Stop is later expected to restore.
  std::string kind = "scene", scene = "clock";
  std::vector<std::string> calls;
  bool Busy() override { return busy; }
  std::pair<std::string, std::string> Current() override { return {kind, scene}; }
  // Restore and ShowScene change what Current reports. Stop's look at the current screen therefore
  // sees the saver's own scene, unless a test overwrites kind or scene.
  base::Status Restore(const std::string& k, const std::string& s) override {
    calls.push_back("restore " + k + " " + s);
    kind = k;
    scene = s;
    return base::Ok();
  }
  base::Status ShowScene(const std::string& s) override {
    calls.push_back("show " + s);
    kind = "scene";
    scene = s;
    return base::Ok();
  }
};

struct Rig {
  base::FakeClock clock;
  data::Store store{clock};
  FakeScreen screen;
  // Savers on, starting after 10 minutes of idle, cycling, and turning every 2 minutes.
  Config cfg{true, 10min, "cycle", 2min};
  Duration idle{0};
  Saver saver{store, screen, [this] { return cfg; }, [this] { return idle; }, clock};
  // Models time passing without input: idle grows by exactly the time advanced, then one Tick
  // runs.
  void pass(Duration d) {
    clock.Advance(d);
    idle += d;
    saver.Tick(clock.Now());
  }
  // Models a key press, then one second: idle stays at 0, under Tick's 2-second threshold.
  void input() {
    idle = 0s;
    clock.Advance(1s);
    saver.Tick(clock.Now());
  }
};

TEST(Saver, StartsTurnsAndEnds) {
  Rig r;
  // 9 minutes is short of After, so nothing starts. One more minute reaches it, and turn_ 0 picks
  // saver-space.
  r.pass(9min);
  EXPECT_EQ(r.saver.Active(), "");
  r.pass(1min);
  EXPECT_EQ(r.saver.Active(), "saver-space");
  EXPECT_EQ(r.store.Get("saver.active")->AsString(), "saver-space");
  std::vector<std::string> seen;
  // Each 2-minute step is exactly one Turn, so the cycle walks SaverScenes from saver-space and
  // wraps back to it.
  for (int i = 0; i < 4; ++i) {
    r.pass(2min);
    seen.push_back(r.saver.Active());
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"saver-rain", "saver-aquarium", "big-clock", "saver-space"}));
  r.input();
  EXPECT_EQ(r.saver.Active(), "");
  // The restore target is the clock scene captured when the first saver of the run began.
  EXPECT_EQ(r.screen.calls.back(), "restore scene clock");
  EXPECT_EQ(r.store.Get("saver.active")->AsString(), "");
}

TEST(Saver, BusyAndSwitchedOff) {
  Rig r;
  r.screen.busy = true;
  // However long the idle, a busy screen blocks the start. The saver starts on the first tick
  // after busy clears, because idle is already past After.
  r.pass(5h);
  EXPECT_EQ(r.saver.Active(), "");
  r.screen.busy = false;
  r.pass(1s);
  EXPECT_EQ(r.saver.Active(), "saver-space");
  r.cfg.On = false;
  r.pass(1s);
  EXPECT_EQ(r.saver.Active(), "") << "switching automatic savers off ends one";
}

TEST(Saver, ManualStartNeedsIdleBeforeInputEndsIt) {
  Rig r;
  r.cfg.On = false;
  r.cfg.Pick = "saver-rain";
  ASSERT_TRUE(r.saver.Start(""));
  EXPECT_EQ(r.saver.Active(), "saver-rain");
  // Idle is 0 here, under 5 seconds, so the saver is not armed yet and this input leaves it up.
  r.input();  // the click that started it
  EXPECT_EQ(r.saver.Active(), "saver-rain");
  // Five seconds of idle arm it, and 5 seconds is not input, so it stays.
  r.pass(5s);
  EXPECT_EQ(r.saver.Active(), "saver-rain");
  r.input();
  EXPECT_EQ(r.saver.Active(), "");
  // An unknown name falls back to saver-space.
  ASSERT_TRUE(r.saver.Start("matrix"));
  EXPECT_EQ(r.saver.Active(), "saver-space");
}

// Without a source of the user's input, nothing but Stop ends one started by hand: the page
// says so, from IdleKnown.
TEST(Saver, IdleKnownFromItsSource) {
  Rig r;
  EXPECT_TRUE(r.saver.IdleKnown());
  bool known = false;
  // When idleKnown is given, it alone decides, and it is asked again on every call.
  Saver told{r.store,
             r.screen,
             [&r] { return r.cfg; },
             [] { return Duration(0); },
             r.clock,
             [&known] { return known; }};
  EXPECT_FALSE(told.IdleKnown());
  known = true;
  EXPECT_TRUE(told.IdleKnown());
  // With no idle function and no idleKnown, IdleKnown is false. Idle reads as zero, so a manual
  // saver is never armed.
  Saver none{r.store, r.screen, [&r] { return r.cfg; }, {}, r.clock};
  EXPECT_FALSE(none.IdleKnown());
  r.cfg.On = false;
  ASSERT_TRUE(none.Start("saver-rain"));
  // Ten ticks at zero idle can neither arm the saver nor end it.
  for (int i = 0; i < 10; ++i) {
    r.clock.Advance(1s);
    none.Tick(r.clock.Now());
  }
  EXPECT_EQ(none.Active(), "saver-rain");
  ASSERT_TRUE(none.Stop());
  EXPECT_EQ(none.Active(), "");
}

TEST(Saver, StopCases) {
  Rig r;
  // A Stop with nothing active makes no screen call and never writes saver.active.
  EXPECT_TRUE(r.saver.Stop());
  EXPECT_TRUE(r.screen.calls.empty());
  EXPECT_FALSE(r.store.Get("saver.active"));
  // The user switched the pad to another screen: no restore, no more turns.
  r.cfg.On = false;
  ASSERT_TRUE(r.saver.Start("saver-rain"));
  // The screen now shows a scene that is not the saver. Ten minutes of ticks make no turn, and the
  // later Stop makes no restore.
  r.screen.scene = "weather";
  r.pass(10min);
  EXPECT_EQ(r.screen.calls, std::vector<std::string>{"show saver-rain"});
  ASSERT_TRUE(r.saver.Stop());
  EXPECT_EQ(r.screen.calls, std::vector<std::string>{"show saver-rain"});
  // The big clock is an ordinary screen too: a saver ending on it leaves it up.
  ASSERT_TRUE(r.saver.Start("big-clock"));
  ASSERT_TRUE(r.saver.Stop());
  // big-clock is not among the animated savers, so Stop makes no restore call and the last call
  // stays the show.
  EXPECT_EQ(r.screen.calls.back(), "show big-clock");
  // Another kind of mode (a message, say) gives way to what was there before.
  ASSERT_TRUE(r.saver.Start("saver-aquarium"));
  // A message is not a scene, so Stop restores what begin captured: the big clock left up by the
  // earlier run.
  r.screen.kind = "message";
  ASSERT_TRUE(r.saver.Stop());
  EXPECT_EQ(r.screen.calls.back(), "restore scene big-clock");
}

TEST(Saver, RainAndMoon) {
  Rig r;
  r.cfg.On = false;
  ASSERT_TRUE(r.saver.Start("saver-space"));
  std::vector<double> moons;
  for (int i = 0; i < 9; ++i) {
    // The first tick moves the moon at once. Each later 10-second step moves it again, wrapping
    // after 7.
    r.pass(i == 0 ? 1s : 10s);
    moons.push_back(r.store.Get("saver.moon")->AsDouble());
  }
  EXPECT_EQ(moons, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 0, 1}));
  // 5 seconds is short of the 10-second step, so the moon stays at 1.
  r.pass(5s);
  EXPECT_EQ(r.store.Get("saver.moon")->AsDouble(), 1);

  // With a fixed seed, every step must give 14 rows of 7 characters with two-space gaps at
  // positions 1-2 and 4-5.
  Code code(42);
  for (int step = 0; step < 50; ++step) {
    auto cols = code.Step();
    for (const auto& col : cols) {
      auto lines = base::Split(col, "\n");
      ASSERT_EQ(lines.size(), 14u);
      for (const auto& l : lines) {
        ASSERT_EQ(l.size(), 7u);
        EXPECT_EQ(l.substr(1, 2), "  ");
        EXPECT_EQ(l.substr(4, 2), "  ");
      }
    }
  }
  ASSERT_TRUE(r.saver.Start("saver-rain"));
  r.pass(1s);
  EXPECT_EQ(base::Split(r.store.Get("saver.rain.3")->AsString(), "\n").size(), 14u);
}

}  // namespace
}  // namespace vantorel::saver
