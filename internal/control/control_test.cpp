/*
 * Tests the controller against recording fakes. Each test builds a Rig that owns a temporary scene
 * directory, a config store, a fake clock and fakes for the display, player, network view and
 * shortcut service. It then drives the controller through Rotation, Show, Step, Do, key events or
 * Learn and compares the strings the fakes recorded. Work that runs on the controller's own tasks
 * happens only after Start, so those tests either poll with Eventually or advance the fake clock
 * once the expected number of sleepers is waiting. Cancelling root and resetting the controller
 * before reading the fakes makes a check for no calls final.
 */
#include "control/control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/clock.h"
#include "base/log.h"
#include "config/store.h"
#include "control/testing/fakes.h"
#include "display/scene_store.h"
#include "testutil/eventually.h"
#include "testutil/temp_dir.h"

namespace vantorel::control {
namespace {

using namespace std::chrono_literals;
using testing::FakeDisplay;
using testing::FakeKeys;
using testing::FakeNet;
using testing::FakePlayer;

// Waits (real time, bounded) for work another task does.
struct logCapture {
  // Turns off stderr logging and records every log line, from any thread, until the destructor
  // removes the listener; Has matches whole lines exactly, not substrings.
  logCapture() {
    base::SetLogToStderr(false);
    id = base::AddLogListener([this](std::string_view m) {
      std::lock_guard lk(mu);
      lines.emplace_back(m);
    });
  }
  ~logCapture() { base::RemoveLogListener(id); }
  bool Has(const std::string& s) {
    std::lock_guard lk(mu);
    for (const auto& l : lines) {
      if (l == s) return true;
    }
    return false;
  }
  std::vector<std::string> Lines() {
    std::lock_guard lk(mu);
    return lines;
  }
  // Guards lines, since the listener can run on the controller's tasks while the test thread
  // reads.
  std::mutex mu;
  std::vector<std::string> lines;
  uint64_t id;
};

// Owns one controller and everything it is given. Members are destroyed in reverse order, so the
// controller, declared last, goes before the fakes and stores its Services point into, and the
// temporary directory, declared first, goes last.
struct Rig {
  using sceneList = std::vector<std::pair<std::string, std::string>>;
  Rig() : Rig(sceneList{}) {}
  // Each scene is saved to the scene store before the controller is built; a failed save only
  // marks the test failed, and the rig is still built.
  explicit Rig(sceneList scenes) {
    std::filesystem::create_directories(tmp.File("scenes"));
    cfg = config::Open(tmp.File("data"), clock).store;
    store = std::make_unique<display::SceneStore>(tmp.File("scenes"), clock);
    for (const auto& [id, name] : scenes) {
      display::Scene s;
      s.ID = id;
      s.Name = name;
      s.Layout = "grid";
      EXPECT_TRUE(store->Save(s));
    }
    c = std::make_unique<Controller>(
        Controller::Services{cfg.get(), &eng, store.get(), &hub, &net, &keys, &clock});
  }
  // Writes through the config store, which Rotation reads when called, so the controller need not
  // be rebuilt.
  void SetRotation(std::vector<config::ScreenRef> r) {
    ASSERT_TRUE(cfg->Update([&](config::Config& x) { x.rotation = std::move(r); }));
  }
  void SetBindings(std::vector<config::Binding> b) {
    ASSERT_TRUE(cfg->Update([&](config::Config& x) { x.bindings = std::move(b); }));
  }
  // Display names of the current rotation in order, for comparing against the expected lists.
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (const auto& s : c->Rotation()) out.push_back(s.name);
    return out;
  }

  vantorel::testutil::TempDir tmp;
  base::FakeClock clock;
  std::unique_ptr<config::Store> cfg;
  std::unique_ptr<display::SceneStore> store;
  FakeDisplay eng;
  FakePlayer hub;
  FakeNet net;
  FakeKeys keys;
  base::CancelSource root;
  std::unique_ptr<Controller> c;
};

// The three scenes are named b, A and c under ids s1, s2, s3, so the fallback lists them by name
// rather than by id and appends Now Playing. A rotation entry for a deleted scene or an unknown
// kind is dropped, and when nothing is left the fallback is used.
TEST(Rotation, ListsAndFallbacks) {
  struct tc {
    const char* name;
    std::vector<config::ScreenRef> rotation;
    std::vector<std::string> want;
  };
  std::vector<tc> cases = {
      {"no rotation: every scene by name, then Now Playing", {}, {"A", "b", "c", "Now Playing"}},
      {"a deleted scene is skipped", {{"scene", "gone"}, {"pad", ""}}, {"Pad home"}},
      {"only deleted scenes: the fallback",
       {{"scene", "gone"}, {"weird", "x"}},
       {"A", "b", "c", "Now Playing"}},
      {"in the user's order",
       {{"nowplaying", ""}, {"scene", "s3"}, {"scene", "s1"}, {"pad", ""}},
       {"Now Playing", "c", "b", "Pad home"}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Rig r(Rig::sceneList{{"s1", "b"}, {"s2", "A"}, {"s3", "c"}});
    r.SetRotation(t.rotation);
    EXPECT_EQ(r.Names(), t.want);
  }
  // With one scene and no rotation the list is that scene, then Now Playing; scenes get the accent
  // #22D3EE and Now Playing #A78BFA, and the JSON form leaves out the empty id.
  Rig r(Rig::sceneList{{"s1", "b"}});
  auto list = r.c->Rotation();
  EXPECT_EQ(list[0], (Screen{"scene", "s1", "b", "#22D3EE"}));
  EXPECT_EQ(list[1], (Screen{"nowplaying", "", "Now Playing", "#A78BFA"}));
  EXPECT_EQ(base::json::Encode(ScreenToJSON(list[1])),
            R"({"kind":"nowplaying","name":"Now Playing","accent":"#A78BFA"})");
}

// current maps the engine's mode to an index into the list. A scene mode finds its first entry (s1
// at 0, not its duplicate at 3), idle and off both count as the pad entry, and a scene outside the
// list, a notification or a transition give -1.
TEST(Rotation, CurrentEntry) {
  Rig r(Rig::sceneList{{"s1", "b"}, {"s2", "A"}});
  r.SetRotation({{"scene", "s1"}, {"pad", ""}, {"nowplaying", ""}, {"scene", "s1"}});
  auto list = r.c->Rotation();
  struct tc {
    display::Mode mode;
    int64_t want;
  };
  for (const auto& t : std::vector<tc>{{{"scene", "s1"}, 0},
                                       {{"scene", "s2"}, -1},
                                       {{"idle", ""}, 1},
                                       {{"off", ""}, 1},
                                       {{"nowplaying", ""}, 2},
                                       {{"notify", ""}, -1},
                                       {{"transition", ""}, -1}}) {
    r.eng.SetModeNow(t.mode);
    EXPECT_EQ(r.c->current(list), t.want) << t.mode.Kind << " " << t.mode.SceneID;
  }
}

// Wrap(c, a, n) gives (c + a) mod n in 0..n-1: from -1 one step forward is 0, from 0 one back is 3
// of 4, and 2 - 7 = -5 wraps to 3. The extreme cases check that the sum is taken without
// overflowing 64 bits; their expected values are written from a % n so that the test itself cannot
// overflow.
TEST(Rotation, WrapNeverOverflows) {
  struct tc {
    int64_t c, a, n, want;
  };
  for (const auto& t : std::vector<tc>{{-1, 1, 4, 0},
                                       {0, -1, 4, 3},
                                       {3, 1, 4, 0},
                                       {2, -7, 4, 3},
                                       {-1, INT64_MAX, 3, (INT64_MAX % 3 + 2) % 3},
                                       {0, INT64_MIN, 3, ((INT64_MIN % 3) + 3) % 3},
                                       {2, INT64_MAX, INT64_MAX, 2},
                                       {0, INT64_MIN, 1, 0}}) {
    EXPECT_EQ(Wrap(t.c, t.a, t.n), t.want) << t.c << " " << t.a << " " << t.n;
  }
}

// Steps queued before the switcher runs are summed into one move.
TEST(Switcher, SumsBurstsAndDropsTheNinth) {
  // The engine starts in notify mode, so the current entry is -1, and scenes A (s2) and b (s1)
  // plus Now Playing make 3 entries. For +1 +1 -1 the sum 1 lands on entry 0, A; for nine +1 steps
  // only eight count, and -1 + 8 = 7 wraps to entry 1, b.
  struct tc {
    const char* name;
    std::vector<int64_t> steps;
    std::vector<std::string> want;  // engine calls
  };
  std::vector<tc> cases = {
      {"+1 +1 -1 is one move forward",
       {1, 1, -1},
       {"transition A / SCREEN 1 OF 3 0/3 #22D3EE", "activate s2"}},
      {"+1 -1 cancel out", {1, -1}, {}},
      {"one back from a notification lands on the last", {-1}, {"mode nowplaying"}},
      {"nine steps: the ninth is dropped",
       {1, 1, 1, 1, 1, 1, 1, 1, 1},
       {"transition b / SCREEN 2 OF 3 1/3 #22D3EE", "activate s1"}},
      // Exactly 2^64 - 3 = 1 (mod 3): one step on from nothing, the first entry (a sum cut
      // to 64 bits would land elsewhere).
      {"huge steps add up exactly",
       {INT64_MAX, INT64_MAX, 1, -2},
       {"transition A / SCREEN 1 OF 3 0/3 #22D3EE", "activate s2"}},
      // 2^64 - 1 = 0 (mod 3): from a base of -1, the last entry.
      {"huge steps wrap back", {INT64_MAX, INT64_MAX, 1}, {"mode nowplaying"}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Rig r(Rig::sceneList{{"s1", "b"}, {"s2", "A"}});
    r.eng.SetModeNow({"notify", "", "", 0});
    for (auto s : t.steps) r.c->Step(s);
    // The steps are queued before Start, so the switcher sees them together and makes a single
    // move.
    r.c->Start(r.root.Ctx());
    if (t.want.empty()) {
      // After the queued steps and this marker, cancelling root and destroying the controller stop
      // the switcher, so an empty call list means no move was made.
      r.c->Step(0);  // a no-move marker that the switcher also skips
      EXPECT_TRUE(testutil::EventuallyCount([&] { return r.c->Rotation().size(); }, 3));
      r.root.Cancel();
      r.c.reset();
      EXPECT_EQ(r.eng.Calls(), t.want);
      continue;
    }
    // AtLeast lets an extra call end the wait instead of a time-out, so the exact comparison below
    // reports it.
    EXPECT_TRUE(testutil::EventuallyCount([&] { return r.eng.Calls().size(); }, t.want.size(),
                                          testutil::Reach::AtLeast));
    EXPECT_EQ(r.eng.Calls(), t.want);
  }
}

// With ledFx on, each switch first sweeps the keys in the target's accent. Index 3 is Now Playing
// (after A, b, c), and with the third argument false the scene move to index 0 gets no transition
// card.
TEST(Switcher, TitleOnlyForTheFinalSceneMove) {
  Rig r(Rig::sceneList{{"s1", "b"}, {"s2", "A"}, {"s3", "c"}});
  r.eng.ledFx = true;
  r.eng.SetModeNow({"scene", "s2", "", 0});
  // No transition on a move to Now Playing or Pad home, only the sweep.
  auto list = r.c->Rotation();
  ASSERT_TRUE(r.c->Show(list, 3, true));
  ASSERT_TRUE(r.c->Show(list, 0, false));
  EXPECT_EQ(r.eng.Calls(), (std::vector<std::string>{"sweep #A78BFA", "mode nowplaying",
                                                     "sweep #22D3EE", "activate s2"}));
  // A successful scene switch stores lastMode scene and lastScene s2.
  auto cfg = r.cfg->Get();
  EXPECT_EQ(cfg.lastMode, "scene");
  EXPECT_EQ(cfg.lastScene, "s2");
  // Pad home keeps the last scene.
  r.SetRotation({{"scene", "s1"}, {"pad", ""}});
  list = r.c->Rotation();
  ASSERT_TRUE(r.c->Show(list, 1, true));
  cfg = r.cfg->Get();
  EXPECT_EQ(cfg.lastMode, "off");
  EXPECT_EQ(cfg.lastScene, "s2");
  // A failed switch leaves the settings alone.
  ASSERT_TRUE(r.cfg->Update([](config::Config& c) { c.rotation = {}; }));
  // A screen whose scene the store lacks fails at ActivateScene, and the failed switch stores
  // nothing.
  EXPECT_FALSE(r.c->Show({{"scene", "missing", "M", "#000000"}}, 0, false));
  EXPECT_EQ(r.cfg->Get().lastMode, "off");
  // The network view is left on every switch but to itself.
  EXPECT_EQ(r.net.calls, (std::vector<std::string>{"leave", "leave", "leave", "leave"}));
}

// Show reports the scene it switched to through OnAction as screen:<name>; the handle OnAction
// returns is kept in a local for the whole test.
TEST(Switcher, AnnouncesTheScreen) {
  Rig r(Rig::sceneList{{"s1", "Clock"}});
  std::vector<std::string> seen;
  auto announced = r.c->OnAction([&](const std::string& a) { seen.push_back(a); });
  ASSERT_TRUE(r.c->Show(r.c->Rotation(), 0, true));
  EXPECT_EQ(seen, std::vector<std::string>{"screen:Clock"});
}

// The rotation wakes on the fake clock, so nothing may happen 1 ms before the period, and a step
// must follow at the period when wantStep holds. A period under 5 s is raised to 5 s, 0 turns
// rotation off, and the pad's home, a notification or an open net picker on netwatch hold it back.
TEST(AutoRotate, PeriodAndLastSwitch) {
  struct tc {
    const char* name;
    int64_t autoRotate;
    display::Mode mode;
    bool picking;
    base::Duration advance;
    bool wantStep;
  };
  std::vector<tc> cases = {
      {"3 s is raised to 5 s", 3, {"scene", "s1"}, false, 5s, true},
      {"0 never rotates", 0, {"scene", "s1"}, false, 5s, false},
      {"20 s waits 20 s", 20, {"scene", "s1"}, false, 20s, true},
      {"never from the pad's home", 5, {"off", ""}, false, 5s, false},
      {"never from a notification", 5, {"notify", ""}, false, 5s, false},
      {"now playing rotates", 5, {"nowplaying", ""}, false, 5s, true},
      {"not while the net picker is open", 5, {"scene", "netwatch"}, true, 5s, false},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Rig r(Rig::sceneList{{"s1", "b"}, {"netwatch", "Net"}});
    ASSERT_TRUE(r.cfg->Update([&](config::Config& c) { c.autoRotate = t.autoRotate; }));
    r.eng.SetModeNow(t.mode);
    r.net.picking = t.picking;
    r.c->Start(r.root.Ctx());
    ASSERT_TRUE(r.clock.WaitForSleepers(2));  // auto-rotation and the failure report
    // Each Advance is followed by waiting for the task to sleep again, so the check after it sees
    // what that wake did.
    r.clock.Advance(t.advance - 1ms);
    ASSERT_TRUE(r.clock.WaitForSleepers(1));
    EXPECT_TRUE(r.eng.Calls().empty());
    r.clock.Advance(1ms);
    ASSERT_TRUE(r.clock.WaitForSleepers(1));
    if (t.wantStep) {
      EXPECT_TRUE(testutil::Eventually([&] { return !r.eng.Calls().empty(); }));
    } else {
      // Stopping the controller before reading makes the empty list final rather than racing a
      // late step.
      r.root.Cancel();
      r.c.reset();
      EXPECT_TRUE(r.eng.Calls().empty()) << r.eng.Calls()[0];
    }
  }
}

// Auto-rotation counts from the start of the last switch, so a manual Show at 10 s makes the 20 s
// check skip, and the one at 40 s moves on.
TEST(AutoRotate, ARecentSwitchRestartsTheCount) {
  Rig r(Rig::sceneList{{"s1", "b"}, {"s2", "c"}});
  ASSERT_TRUE(r.cfg->Update([](config::Config& c) { c.autoRotate = 20; }));
  r.c->Start(r.root.Ctx());
  ASSERT_TRUE(r.clock.WaitForSleepers(2));
  r.clock.Advance(10s);
  ASSERT_TRUE(r.c->Show(r.c->Rotation(), 0, false));  // a manual switch at 10 s
  r.eng.Clear();
  r.clock.Advance(10s);  // the check at 20 s: the last switch began 10 s ago
  ASSERT_TRUE(r.clock.WaitForSleepers(1));
  EXPECT_TRUE(r.eng.Calls().empty());
  r.clock.Advance(20s);  // at 40 s it is 30 s old
  EXPECT_TRUE(testutil::Eventually([&] { return !r.eng.Calls().empty(); }));
}

// What the rotation shows next and when: the entry after the one on screen, at the end of the
// period, later when a switch of its own began meanwhile; nothing while it does not rotate.
TEST(AutoRotate, NextNamesTheComingScreenAndItsTime) {
  Rig r(Rig::sceneList{{"s1", "b"}, {"s2", "c"}, {"s3", "d"}});
  r.SetRotation({{"scene", "s1"}, {"scene", "s2"}, {"scene", "s3"}});
  // Before Start, and with autoRotate still 0, there is no next screen.
  EXPECT_FALSE(r.c->Next());
  ASSERT_TRUE(r.cfg->Update([](config::Config& c) { c.autoRotate = 20; }));
  r.eng.SetModeNow({"scene", "s3"});
  const base::MonoTime t0 = r.clock.Mono();
  r.c->Start(r.root.Ctx());
  ASSERT_TRUE(r.clock.WaitForSleepers(2));
  // From s3, the last entry, the next is s1, due one period after Start: t0 + 20 s.
  auto next = r.c->Next();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->screen.id, "s1");  // round from the last
  EXPECT_EQ(next->at, t0 + 20s);
  r.clock.Advance(5s);
  ASSERT_TRUE(r.c->Show(r.c->Rotation(), 1, false));  // a switch of its own at 5 s
  next = r.c->Next();
  ASSERT_TRUE(next);
  // The switch to s2 at 5 s makes s3 next and moves its time to 5 + 20 = 25 s after t0.
  EXPECT_EQ(next->screen.id, "s3");
  EXPECT_EQ(next->at, t0 + 25s);
}

// Each action runs against a cleared call list. A word before the first colon picks a handler
// registered with Handle, which gets the rest (empty for timer:), and an empty or unknown prefix
// is an error naming the whole action. screen:<id> activates that scene whether or not it is in
// the rotation, and an empty screen: goes to Now Playing.
TEST(Do, Vocabulary) {
  Rig r(Rig::sceneList{{"s1", "b"}, {"timer", "Timer"}, {"other", "Zed"}});
  r.SetRotation({{"scene", "s1"}, {"nowplaying", ""}, {"pad", ""}});
  std::vector<std::string> heard, timer;
  std::vector<int> order;
  auto announced = r.c->OnAction([&](const std::string& a) { heard.push_back(a); });
  r.c->Handle("timer", [&](const std::string& rest) {
    timer.push_back(rest);
    return base::Ok();
  });
  // Dismiss listeners run in the order they were added.
  auto dismissed1 = r.c->OnDismiss([&] { order.push_back(1); });
  auto dismissed2 = r.c->OnDismiss([&] { order.push_back(2); });
  int pins = 0;
  // The pin hook is called once over all the cases, and its pad busy failure appears in none of
  // the expected errors.
  r.c->SetProfilePin([&] {
    pins++;
    return base::Fail("pad busy");
  });

  struct tc {
    std::string action;
    std::string err;
    std::vector<std::string> calls;
  };
  std::vector<tc> cases = {
      {"timer:start:5m", "", {}},
      {"timer:", "", {}},
      {":start", "unknown action \":start\"", {}},
      {"foo:bar", "unknown action \"foo:bar\"", {}},
      {"nowplaying", "", {"mode nowplaying"}},
      {"home", "", {"mode off"}},
      {"dismiss", "", {"dismiss"}},
      {"studio-screen", "", {"reapply", "reassert 1200"}},
      {"ai-ack", "", {"pulse  0", "dismiss"}},
      {"screen:other", "", {"activate other"}},
      {"screen:missing", "unknown scene missing", {"activate missing"}},
      {"screen:", "", {"mode nowplaying"}},
      {"", "unknown action \"\"", {}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.action);
    r.eng.Clear();
    auto st = r.c->Do(t.action);
    EXPECT_EQ(st ? "" : st.error().What(), t.err);
    EXPECT_EQ(r.eng.Calls(), t.calls);
    // Every action is announced, the failing ones included.
    EXPECT_NE(std::find(heard.begin(), heard.end(), t.action), heard.end());
  }
  EXPECT_EQ(timer, (std::vector<std::string>{"start:5m", ""}));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(pins, 1);
  // A screen outside the rotation changes no setting.
  EXPECT_EQ(r.cfg->Get().lastMode, "nowplaying");
  // media: goes to the hub.
  ASSERT_TRUE(r.c->Do("media:play_pause"));
  EXPECT_EQ(r.hub.calls, std::vector<std::string>{"play_pause"});
}

// The first nowplaying switches at once. The second, already on Now Playing, queues a step forward
// that the switcher started above carries out, so the test waits for the third call.
TEST(Do, NowPlayingTwiceMovesOn) {
  Rig r(Rig::sceneList{{"s1", "b"}});
  r.c->Start(r.root.Ctx());
  ASSERT_TRUE(r.c->Do("nowplaying"));
  ASSERT_TRUE(r.c->Do("nowplaying"));
  // Rotation: b, Now Playing; from Now Playing one step forward is b.
  EXPECT_TRUE(
      testutil::EventuallyCount([&] { return r.eng.Calls().size(); }, 3, testutil::Reach::AtLeast));
  EXPECT_EQ(r.eng.Calls(),
            (std::vector<std::string>{"mode nowplaying", "transition b / SCREEN 1 OF 2 0/2 #22D3EE",
                                      "activate s1"}));
}

// Knob actions depend on the screen. nav-select runs a scene's OnSelect handler, sends select to
// the net picker on netwatch and play_pause to the player on now-playing, and elsewhere only logs.
// nav-next steps the rotation unless the netwatch picker is open, and nav-back on another screen
// goes to the net view.
TEST(Do, KnobRules) {
  struct tc {
    const char* name;
    display::Mode mode;
    bool picking;
    std::string action;
    std::vector<std::string> net;
    std::vector<std::string> hub;
    bool toggled;
    bool stepped;
  };
  std::vector<tc> cases = {
      {"select on the timer toggles", {"scene", "timer"}, false, "nav-select", {}, {}, true, false},
      {"select on netwatch",
       {"scene", "netwatch"},
       false,
       "nav-select",
       {"nav select"},
       {},
       false,
       false},
      {"select on now-playing",
       {"scene", "now-playing"},
       false,
       "nav-select",
       {},
       {"play_pause"},
       false,
       false},
      {"select elsewhere only logs", {"scene", "clock"}, false, "nav-select", {}, {}, false, false},
      {"next on netwatch, picker closed",
       {"scene", "netwatch"},
       false,
       "nav-next",
       {},
       {},
       false,
       true},
      {"next on netwatch, picker open",
       {"scene", "netwatch"},
       true,
       "nav-next",
       {"nav next"},
       {},
       false,
       false},
      {"back elsewhere goes to the view",
       {"scene", "clock"},
       false,
       "nav-back",
       {"nav back"},
       {},
       false,
       false},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    logCapture logs;
    Rig r(Rig::sceneList{{"s1", "b"}});
    bool toggled = false;
    auto selected = r.c->OnSelect("timer", [&] { toggled = true; });
    r.eng.SetModeNow(t.mode);
    r.net.picking = t.picking;
    ASSERT_TRUE(r.c->Do(t.action));
    EXPECT_EQ(r.net.calls, t.net);
    EXPECT_EQ(r.hub.calls, t.hub);
    EXPECT_EQ(toggled, t.toggled);
    if (std::string(t.name) == "select elsewhere only logs") {
      EXPECT_TRUE(
          logs.Has("control: knob 2 press: nothing to do on this screen (NetWatch picks "
                   "an app, Now Playing plays / pauses)"));
    }
    // Only the switcher carries out a step, so Start comes after the immediate checks and the step
    // is then awaited.
    r.c->Start(r.root.Ctx());
    if (t.stepped) {
      EXPECT_TRUE(testutil::Eventually([&] { return !r.eng.Calls().empty(); }));
    }
  }
}

// Hotkey bindings with key 0 are not registered, and duplicate combos are both registered. A press
// runs only the first matching binding, while a pad key runs every binding for that key and state.
TEST(Bindings, ShortcutsAndPadKeys) {
  logCapture logs;
  Rig r;
  r.SetBindings({
      {"first", "hotkey", 119, 7, 0, 0, ""},
      {"second", "hotkey", 119, 7, 0, 0, ""},
      {"never", "hotkey", 0, 7, 0, 0, ""},
      {"pad-one", "padkey", 0, 0, 3, 1, ""},
      {"pad-two", "padkey", 0, 0, 3, 1, ""},
      {"pad-other", "padkey", 0, 0, 3, 0, ""},
  });
  std::vector<std::string> ran;
  auto announced = r.c->OnAction([&](const std::string& a) { ran.push_back(a); });
  r.keys.failures = {"Ctrl+F1 is already used by another app (BadAccess)"};
  r.c->Start(r.root.Ctx());
  EXPECT_EQ(r.keys.combos, (std::vector<hotkey::Combo>{{119, 7}, {119, 7}}));
  EXPECT_EQ(r.c->HookError(), "Ctrl+F1 is already used by another app (BadAccess)");
  // The failures are logged by a task that sleeps first, so the test advances the clock and then
  // waits for the line.
  ASSERT_TRUE(r.clock.WaitForSleepers(2));  // auto-rotation and the failure report
  r.clock.Advance(1s);
  EXPECT_TRUE(testutil::Eventually([&] {
    return logs.Has(
        "control: shortcut not available: Ctrl+F1 is already used by another app (BadAccess)");
  }));

  // onHotkey returns whether some binding has the combo: {0, 7} was never registered, and {119, 3}
  // differs in the second field.
  EXPECT_TRUE(r.c->onHotkey({119, 7}));
  EXPECT_FALSE(r.c->onHotkey({0, 7}));
  EXPECT_FALSE(r.c->onHotkey({119, 3}));
  EXPECT_EQ(ran, std::vector<std::string>{"first"});
  EXPECT_TRUE(logs.Has("control: Ctrl+Alt+Shift+F8 -> first"));

  ran.clear();
  r.c->OnPadKey(3, 1);
  EXPECT_EQ(ran, (std::vector<std::string>{"pad-one", "pad-two"}));
  EXPECT_TRUE(logs.Has("control: the pad reported key 3 state 1"));

  // Words the controller does not know do nothing and are said once per binding, however often
  // the key is pressed.
  EXPECT_TRUE(r.c->onHotkey({119, 7}));
  r.c->OnPadKey(3, 1);
  // None of the binding words is a known action, so each is logged as unknown once per binding,
  // and the second round of presses adds no lines.
  std::vector<std::string> unknown;
  for (const auto& l : logs.Lines()) {
    if (l.find("is no action") != std::string::npos) unknown.push_back(l);
  }
  EXPECT_EQ(unknown, (std::vector<std::string>{
                         "control: shortcut Ctrl+Alt+Shift+F8 does nothing: \"first\" is no "
                         "action the controller knows",
                         "control: pad key 3 state 1 does nothing: \"pad-one\" is no action the "
                         "controller knows",
                         "control: pad key 3 state 1 does nothing: \"pad-two\" is no action the "
                         "controller knows",
                     }));
  // A failure of a known action is still said on every press.
  r.SetBindings({{"screen:missing", "padkey", 0, 0, 5, 0, ""}});
  // screen:missing is a known action that fails, so each of the two presses logs the failure.
  r.c->OnPadKey(5, 0);
  r.c->OnPadKey(5, 0);
  size_t failed = 0;
  for (const auto& l : logs.Lines())
    failed += l == "control: screen:missing: unknown scene missing";
  EXPECT_EQ(failed, 2u);
}

// Stop ends every call out of the controller: a shortcut under way on the shortcut service's
// thread ends before Stop returns, and one that comes later with the handler that thread copied
// does nothing, so what the listeners reach may go once Stop has returned.
TEST(Bindings, StopEndsTheShortcutsUnderWay) {
  Rig r;
  r.SetBindings({{"hold:on", "hotkey", 119, 7, 0, 0, ""}});
  std::mutex mu;
  std::vector<std::string> seen;
  auto note = [&](const std::string& what) {
    std::lock_guard lk(mu);
    seen.push_back(what);
  };
  auto announced = r.c->OnAction([&](const std::string& a) { note("announced " + a); });
  // entered tells the test that the shortcut's handler is running, and release lets it finish;
  // Stop runs on its own thread and must wait for the handler, which gives the order announce,
  // handler end, stopped.
  base::CancelSource entered, release;
  r.c->Handle("hold", [&](const std::string&) {
    entered.Cancel();
    base::WaitFor(release.Ctx(), 1h);
    note("shortcut ended");
    return base::Ok();
  });
  r.c->Start(r.root.Ctx());
  // A copy of the handler the shortcut service was given, as the service's thread would hold it;
  // after Stop it must return false and run nothing.
  hotkey::Handler copied;
  {
    std::lock_guard lk(r.keys.mu);
    copied = r.keys.handler;
  }
  std::jthread press([&] { EXPECT_TRUE(copied({119, 7})); });
  (void)base::WaitFor(entered.Ctx(), 10s);
  ASSERT_TRUE(entered.Ctx().Cancelled());
  std::jthread stop([&] {
    r.c->Stop();
    note("stopped");
  });
  // The handler is released only after Stop has been started, which shows that Stop waits for it.
  release.Cancel();
  stop.join();
  press.join();
  EXPECT_FALSE(copied({119, 7}));
  EXPECT_EQ(seen, (std::vector<std::string>{"announced hold:on", "shortcut ended", "stopped"}));
}

// When the shortcut service fails to start, that start error becomes the hook error and is logged,
// in place of the Failures entry.
TEST(Bindings, StartErrorIsTheHookError) {
  logCapture logs;
  Rig r;
  r.keys.startErr = "cannot open the X display :99";
  r.keys.failures = {"ignored"};
  r.c->Start(r.root.Ctx());
  EXPECT_EQ(r.c->HookError(), "cannot open the X display :99");
  EXPECT_TRUE(logs.Has("control: shortcuts: cannot open the X display :99"));
}

// Learn waits up to its time-out for the learner callback it set on the shortcut service, and the
// callback returns whether the combo was taken. Taken combos come back as a hotkey result with the
// listed label. For the others the test advances the fake clock past the time-out, and Learn fails
// with a message giving the seconds.
TEST(Learning, WhatIsTaken) {
  struct tc {
    hotkey::Combo combo;
    bool taken;
    std::string label;
  };
  for (const auto& t : std::vector<tc>{{{65, 0}, false, ""},
                                       {{65, 4}, true, "Shift+A"},
                                       {{124, 0}, true, "F13"},
                                       {{175, 0}, true, "VolumeUp"},
                                       {{123, 0}, false, ""},
                                       {{184, 0}, false, ""}}) {
    SCOPED_TRACE(t.combo.vk);
    Rig r;
    base::Result<LearnResult> got = base::Fail("not run");
    std::thread learner([&] { got = r.c->Learn(20s); });
    // Learn runs on its own thread, so the test waits until it has installed the learner.
    ASSERT_TRUE(testutil::Eventually([&] { return static_cast<bool>(r.keys.Learner()); }));
    EXPECT_EQ(r.keys.Learner()(t.combo), t.taken);
    if (!t.taken) {
      ASSERT_TRUE(r.clock.WaitForSleepers(1));
      r.clock.Advance(20s);
    }
    learner.join();
    if (t.taken) {
      ASSERT_TRUE(got) << got.error().What();
      EXPECT_EQ(*got, (LearnResult{"hotkey", t.combo.vk, t.combo.mods, 0, 0, t.label}));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().What(), "nothing was pressed within 20 seconds");
    }
    EXPECT_FALSE(static_cast<bool>(r.keys.Learner()));  // the hook is off again
  }
}

// While a Learn waits, a pad key is learned instead of running its binding or being logged;
// afterwards the same key runs the binding again.
TEST(Learning, PadKeysAndCancel) {
  logCapture logs;
  Rig r;
  r.SetBindings({{"never", "padkey", 0, 0, 0, 0, ""}});
  std::vector<std::string> ran;
  auto announced = r.c->OnAction([&](const std::string& a) { ran.push_back(a); });
  base::Result<LearnResult> got = base::Fail("not run");
  std::thread learner([&] { got = r.c->Learn(std::chrono::milliseconds(1500)); });
  ASSERT_TRUE(testutil::Eventually([&] { return static_cast<bool>(r.keys.Learner()); }));
  r.c->OnPadKey(0, 0);
  learner.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(base::json::Encode(LearnResultToJSON(*got)),
            R"j({"kind":"padkey","label":"Pad key 0 (state 0)"})j");
  EXPECT_TRUE(ran.empty());
  for (const auto& l : logs.Lines()) EXPECT_EQ(l.find("reported key"), std::string::npos) << l;
  // After the request, the same key runs its binding.
  r.c->OnPadKey(0, 0);
  EXPECT_EQ(ran, std::vector<std::string>{"never"});

  // Cancel: the key is not learned and the request runs to its time-out (1.5 s: whole seconds).
  ran.clear();
  std::thread second([&] { got = r.c->Learn(std::chrono::milliseconds(1500)); });
  ASSERT_TRUE(testutil::Eventually([&] { return static_cast<bool>(r.keys.Learner()); }));
  // After CancelLearn the pad key runs its binding and is not learned, yet Learn still returns
  // only at its time-out.
  r.c->CancelLearn();
  r.c->OnPadKey(0, 0);
  EXPECT_EQ(ran, std::vector<std::string>{"never"});
  // Learn sleeps on the fake clock, so advancing 1500 ms ends it.
  ASSERT_TRUE(r.clock.WaitForSleepers(1));
  r.clock.Advance(1500ms);
  second.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().What(), "nothing was pressed within 1 seconds");
}

}  // namespace
}  // namespace vantorel::control
