/*
 * Tests the alerts and timerAlerts classes against a fake engine that logs each call as a text
 * line, so each case compares the engine's call sequence with an expected list. rig wires alerts
 * to a config copied under a mutex, an action sink that records "screen:" actions, a notice sink
 * and a fake clock. timerRig does the same for timerAlerts and adds a timer state whose Done flag
 * the test can clear, a beep counter and a cancel source. The alarm tests step the alarm's
 * background task by hand: they wait for a flash, then wait for the task to sleep on the fake
 * clock, and only then advance the clock, so the test and the task take turns.
 */
#include "app/alerts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "testutil/eventually.h"

namespace vantorel::app {
namespace {

using namespace std::chrono_literals;

// Records every engine call as a line; cards are kept whole.
struct fakeEngine : alertEngine {
  // mu guards st, calls and cards, which the alerts code and the alarm task may touch from other
  // threads; cv wakes awaitFlashes after each flash.
  std::mutex mu;
  std::condition_variable cv;
  display::Status st;
  std::vector<std::string> calls;
  std::vector<display::Card> cards;

  display::Status Status() override {
    std::lock_guard l(mu);
    return st;
  }
  // Only the title goes into the call log; the whole card is kept in cards so tests can check its
  // other fields. The call always succeeds.
  base::Status ShowCard(const display::Card& c) override {
    std::lock_guard l(mu);
    calls.push_back("card " + c.Title);
    cards.push_back(c);
    return {};
  }
  void FlashKeys(const std::string& color, int times) override {
    std::lock_guard l(mu);
    calls.push_back("flash " + color + " x" + std::to_string(times));
    // Notifying while the lock is still held means awaitFlashes, which rechecks under the same
    // lock, cannot miss this flash.
    cv.notify_all();
  }
  // Waits until n flashes in all were queued.
  bool awaitFlashes(int n) {
    std::unique_lock l(mu);
    // The wait has a 20 s real-time limit and returns false on timeout, which the ASSERT_TRUE
    // callers turn into a failure instead of a hung test.
    return cv.wait_for(l, std::chrono::seconds(20), [&] {
      int k = 0;
      for (const auto& c : calls) k += c.starts_with("flash");
      return k >= n;
    });
  }
  void PulseKeys(const std::string& color, base::Duration length) override {
    std::lock_guard l(mu);
    // The length is logged in whole seconds, so an empty color and a zero length give "pulse  0"
    // with two spaces, the line the AI tests expect.
    calls.push_back(
        "pulse " + color + " " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(length).count()));
  }
  // take empties the log, so later checks see only newer calls; cards is not cleared.
  std::vector<std::string> take() {
    std::lock_guard l(mu);
    return std::exchange(calls, {});
  }
  // A prefix such as "flash" matches flashes of every color and count.
  int count(const std::string& prefix) {
    std::lock_guard l(mu);
    int n = 0;
    for (const auto& c : calls) n += c.starts_with(prefix);
    return n;
  }
};

// Members are built in declaration order, so clock, eng, mu and cfg all exist before alerts a is
// built from them.
struct rig {
  base::FakeClock clock;
  fakeEngine eng;
  std::mutex mu;
  config::Config cfg;
  std::vector<std::string> did, notices;
  // Each read returns a copy of cfg under mu, so a test can change r.cfg between calls and the
  // next call sees the change.
  alerts a{[this] {
             std::lock_guard l(mu);
             return cfg;
           },
           eng,
           [this](const std::string& act) {
             std::lock_guard l(mu);
             did.push_back(act);
             return base::Status{};
           },
           [this](std::string_view app, std::string_view title, std::string_view, base::WallTime) {
             notices.push_back(std::string(app) + ": " + std::string(title));
           },
           clock};
};

TEST(Alerts, Agents) {
  {
    rig r;
    // With an empty project and message, the card's App is just the agent name and the body is
    // "Waiting for you"; with project "site" the App becomes "claude · site".
    r.a.AINeedsYou("claude", "", "");
    r.a.AINeedsYou("claude", "site", "Allow edit?");
    EXPECT_EQ(r.eng.take(),
              (std::vector<std::string>{"pulse #FBBF24 180", "card Needs your input",
                                        "pulse #FBBF24 180", "card Needs your input"}));
    EXPECT_EQ(r.eng.cards[0], (display::Card{"claude", "Needs your input", "Waiting for you", "alert",
                                         "#FBBF24", 12, false}));
    EXPECT_EQ(r.eng.cards[1].App, "claude · site");
    EXPECT_EQ(r.eng.cards[1].Body, "Allow edit?");
  }

  struct done {
    base::Duration took;
    bool popups, lights;
    std::vector<std::string> calls;
  };
  // Each AIDone starts with "pulse  0". Exactly 5 s gives a plain "Done", while 5.4 s shows "Done
  // in 5s", cut to whole seconds. 65 s shows "1m5s" and 3603 s shows "1h0m3s". With popups off and
  // lights on, a green flash x2 replaces the card; with both off, only the pulse remains.
  for (const auto& d : std::vector<done>{
           {5s, true, true, {"pulse  0", "card Done"}},
           {5400ms, true, true, {"pulse  0", "card Done in 5s"}},
           {65s, true, false, {"pulse  0", "card Done in 1m5s"}},
           {3603s, true, true, {"pulse  0", "card Done in 1h0m3s"}},
           {6s, false, true, {"pulse  0", "flash #34D399 x2"}},
           {6s, false, false, {"pulse  0"}},
       }) {
    rig r;
    r.cfg.ai.popups = d.popups;
    r.cfg.ai.lights = d.lights;
    r.a.AIDone("codex", "api", d.took, "All tests pass");
    EXPECT_EQ(r.eng.take(), d.calls);
    if (d.popups) {
      // When there is a card, its Flash field follows the lights setting, with the check icon and
      // 9 seconds on screen.
      EXPECT_EQ(r.eng.cards[0].Flash, d.lights);
      EXPECT_EQ(r.eng.cards[0].App, "codex · api");
      EXPECT_EQ(r.eng.cards[0].Icon, "check");
      EXPECT_EQ(r.eng.cards[0].Seconds, 9);
    }
  }

  // Working: the pulse ends; the switch only from another designed scene.
  struct working {
    bool on;
    std::string kind, scene;
    bool switched;
  };
  // The switch happens only when switchToAI is on, the mode kind is "scene" and the scene is not
  // ai-desk already; now playing, notify and idle are never switched.
  for (const auto& w : std::vector<working>{{true, "scene", "clock", true},
                                            {true, "scene", "ai-desk", false},
                                            {true, "nowplaying", "", false},
                                            {true, "notify", "", false},
                                            {true, "idle", "", false},
                                            {false, "scene", "clock", false}}) {
    rig r;
    r.cfg.ai.switchToAI = w.on;
    r.eng.st.Mode.Kind = w.kind;
    r.eng.st.Mode.SceneID = w.scene;
    r.a.AIWorking("claude", "");
    EXPECT_EQ(r.eng.take(), std::vector<std::string>{"pulse  0"});
    EXPECT_EQ(r.did,
              w.switched ? std::vector<std::string>{"screen:ai-desk"} : std::vector<std::string>{})
        << w.kind << " " << w.scene;
  }
}

// AppName differs from App, so a card's App field shows which of the two the alerts code used
// ("Name of discord").
integ::Message msg(std::string app, bool visible = false) {
  return {.App = app,
          .AppName = "Name of " + app,
          .Title = "Ana",
          .Body = "lunch?",
          .Icon = app,
          .Color = "#5865F2",
          .Visible = visible};
}

TEST(Alerts, Messages) {
  {  // Two messages 1 s apart: one card, two flashes; 2.5 s after the stamp a card again.
    rig r;
    r.a.NewMessage(msg("discord"));
    r.clock.Advance(1s);
    r.a.NewMessage(msg("discord"));
    r.clock.Advance(1500ms);
    r.a.NewMessage(msg("slack"));
    EXPECT_EQ(r.eng.take(),
              (std::vector<std::string>{"flash #5865F2 x3", "card Ana", "flash #5865F2 x3",
                                        "flash #5865F2 x3", "card Ana"}));
    // The first card takes AppName, Title, Body, Icon and Color from the message and stays up for
    // 7 seconds.
    EXPECT_EQ(r.eng.cards[0],
              (display::Card{"Name of discord", "Ana", "lunch?", "discord", "#5865F2", 7, false}));
  }
  {  // The stamp renews even when no card follows.
    rig r;
    r.cfg.messages.popups = false;
    r.a.NewMessage(msg("discord"));
    r.clock.Advance(3s);
    r.a.NewMessage(msg("discord"));
    r.cfg.messages.popups = true;
    r.clock.Advance(1s);
    r.a.NewMessage(msg("discord"));
    // No card at all: the first message had popups off, and the last came only 1 s after the stamp
    // renewed at 3 s.
    EXPECT_EQ(r.eng.count("card"), 0);
  }

  struct row {
    std::string name;
    integ::Message m;
    std::function<void(config::Config&)> set;
    std::vector<std::string> calls, notices;
    std::string body = "lunch?";
  };
  // A visible message, quiet mode or an unlisted app gives no calls. claude and chatgpt send a
  // notice even while messages are off. A per-app entry sets card and light on its own. With
  // showText off, the body becomes "New message".
  const std::vector<row> rows = {
      {"visible", msg("discord", true), nullptr, {}, {}},
      {"quiet", msg("discord"), [](auto& c) { c.messages.quiet = true; }, {}, {}},
      {"other", msg("other"), nullptr, {}, {}},
      {"claude while off",
       msg("claude"),
       [](auto& c) { c.messages.enabled = false; },
       {},
       {"claude: Ana"}},
      {"claude in front", msg("claude", true), nullptr, {}, {}},
      {"claude lights need an entry", msg("claude"), nullptr, {"card Ana"}, {"claude: Ana"}},
      {"chatgpt with its light on",
       msg("chatgpt"),
       [](auto& c) { c.messages.apps["chatgpt"] = {.popup = false, .light = true}; },
       {"flash #5865F2 x3"},
       {"chatgpt: Ana"}},
      {"app switches",
       msg("teams"),
       [](auto& c) { c.messages.apps["teams"] = {.popup = true, .light = false}; },
       {"card Ana"},
       {}},
      {"no lights", msg("teams"), [](auto& c) { c.messages.lights = false; }, {"card Ana"}, {}},
      {"no text",
       msg("teams"),
       [](auto& c) { c.messages.showText = false; },
       {"flash #5865F2 x3", "card Ana"},
       {},
       "New message"},
  };
  for (const auto& rw : rows) {
    SCOPED_TRACE(rw.name);
    rig r;
    // set is null for rows that keep the default config.
    if (rw.set) rw.set(r.cfg);
    r.a.NewMessage(rw.m);
    EXPECT_EQ(r.eng.take(), rw.calls);
    EXPECT_EQ(r.notices, rw.notices);
    // The body is checked only when the row produced a card.
    if (!r.eng.cards.empty()) {
      EXPECT_EQ(r.eng.cards[0].Body, rw.body);
    }
  }
}

// The timer's side, with a done flag the test turns off.
struct timerRig {
  // root's context is handed to timerAlerts; cancelling it ends an alarm task whose timer is still
  // done, as the last alarm case does.
  base::CancelSource root;
  base::FakeClock clock;
  fakeEngine eng;
  std::mutex mu;
  config::Config cfg;
  std::vector<std::string> did;
  // done starts true, so each alarm check sees a finished timer until the test clears it; the
  // state lambda reads it fresh on every call.
  std::atomic<bool> done{true};
  // The alarm task counts beeps on its own thread, hence the atomic.
  std::atomic<int> beeps{0};
  timerAlerts t{root.Ctx(),
                [this] {
                  std::lock_guard l(mu);
                  return cfg;
                },
                eng,
                [this](const std::string& act) {
                  std::lock_guard l(mu);
                  did.push_back(act);
                  return base::Status{};
                },
                [this] {
                  timer::State s;
                  s.Done = done;
                  return s;
                },
                [this] { ++beeps; },
                clock};

  // seen is the running total of flashes waited for across calls to cycles.
  int seen = 0;
  // Lets the alarm flash and go to sleep, then moves 2 s on; n times.
  void cycles(int n) {
    for (int i = 0; i < n; ++i) {
      // The clock must only be advanced once the task is asleep, or the advance could come before
      // the sleep and the 2 s step would be lost.
      ASSERT_TRUE(eng.awaitFlashes(++seen));
      ASSERT_TRUE(clock.WaitForSleepers(1));
      clock.Advance(2s);
    }
  }
};

TEST(TimerAlerts, AlarmCyclesBeepsAndPulse) {
  {  // Dismissed 9 s after the end: 5 cycles, 3 beeps, nothing after.
    timerRig r;
    r.t.TimerDone("Tea");
    // Four full cycles give flashes at 0, 2, 4 and 6 s; the fifth flash, at 8 s, is awaited by
    // hand.
    r.cycles(4);
    ASSERT_TRUE(r.eng.awaitFlashes(5));
    ASSERT_TRUE(r.clock.WaitForSleepers(1));
    r.clock.Advance(1s);
    r.done = false;
    // The task's 2 s sleep ends only with this second advance, after done was cleared, so it finds
    // the timer no longer done and stops without a sixth flash.
    r.clock.Advance(1s);
    // join waits for the alarm task to finish, so the counts below are final.
    r.t.join();
    EXPECT_EQ(r.eng.count("flash #FF1E1E x3"), 5);
    // A beep comes on every other cycle, at 0, 4 and 8 s, so 5 cycles give 3 beeps and 30 cycles
    // give 15.
    EXPECT_EQ(r.beeps, 3);
    EXPECT_EQ(r.eng.count("pulse"), 0);
    EXPECT_EQ(r.did, std::vector<std::string>{"screen:timer"});
  }
  {  // Left alone: 30 cycles and 15 beeps in 60 s, then the 10-minute red pulse.
    timerRig r;
    r.t.TimerDone("Tea");
    r.cycles(30);
    r.t.join();
    EXPECT_EQ(r.eng.count("flash #FF1E1E x3"), 30);
    EXPECT_EQ(r.beeps, 15);
    // After 30 cycles (60 s), the last engine call is the red pulse of 600 s, ten minutes.
    EXPECT_EQ(r.eng.take().back(), "pulse #FF1E1E 600");
  }
  {  // Cleared: the alarm stops at its next cycle; silent and no switch with the settings.
    timerRig r;
    r.cfg.timer.noSound = true;
    r.cfg.timer.noSwitch = true;
    // The alarm flashes even though TimerStarted came first; noSound keeps the beep count at 0 and
    // noSwitch keeps did empty.
    r.t.TimerStarted("Tea");
    r.t.TimerDone("Tea");
    r.cycles(1);
    ASSERT_TRUE(r.eng.awaitFlashes(2));
    ASSERT_TRUE(r.clock.WaitForSleepers(1));
    // Cleared while the task sleeps; the next advance wakes it, and it stops with the flash count
    // still at 2.
    r.t.TimerCleared();
    r.clock.Advance(2s);
    r.t.join();
    EXPECT_EQ(r.eng.count("flash"), 2);
    EXPECT_EQ(r.beeps, 0);
    EXPECT_TRUE(r.did.empty());
  }
  {  // A newer end replaces the older alarm; the timer screen already showing is not switched.
    timerRig r;
    r.eng.st.Mode.Kind = "scene";
    r.eng.st.Mode.SceneID = "timer";
    r.t.TimerDone("a");
    ASSERT_TRUE(r.eng.awaitFlashes(1));
    ASSERT_TRUE(r.clock.WaitForSleepers(1));
    r.t.TimerDone("b");
    ASSERT_TRUE(r.eng.awaitFlashes(2));
    // Both the older and the newer alarm tasks are asleep at this point.
    ASSERT_TRUE(r.clock.WaitForSleepers(2));
    r.clock.Advance(2s);
    // Only the newer alarm flashes again.
    ASSERT_TRUE(r.eng.awaitFlashes(3));
    // The older alarm's task leaves its sleep on its own thread; wait until only one sleeps.
    EXPECT_TRUE(testutil::Eventually([&] { return r.clock.Sleepers() == 1u; },
                                     std::chrono::seconds(10), std::chrono::milliseconds(2)));
    EXPECT_EQ(r.eng.count("flash"), 3);
    // done stays true, so the newer alarm would keep cycling; cancelling the root ends it so join
    // can return.
    r.root.Cancel();
    r.t.join();
    EXPECT_TRUE(r.did.empty());
  }
}

}  // namespace
}  // namespace vantorel::app
