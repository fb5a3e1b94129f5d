/*
 * Runs the desk actions on real timer, office, pet and saver objects that share a data store, a
 * fake clock and a temporary folder. A fake screen engine records scene and mode requests. Most
 * tests apply a table of steps in order to one desk and check the error text and the resulting
 * state after each step; the pet test builds a fresh desk for each step. The last test also checks
 * padScreen's Restore, Current and Busy.
 */
#include "app/desk_actions.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "testutil/temp_dir.h"

namespace vantorel::app {
namespace {

using namespace std::chrono_literals;

// The engine as padScreen sees it: a mode, and a log of what was asked.
struct fakeEngine : screenEngine {
  // mu guards st and calls, since the saver may reach the engine while the test reads or sets
  // them.
  std::mutex mu;
  display::Status st;
  std::vector<std::string> calls;
  display::Status Status() override {
    std::lock_guard l(mu);
    return st;
  }
  base::Status ActivateScene(const std::string& id) override {
    std::lock_guard l(mu);
    calls.push_back("scene " + id);
    st.Mode.Kind = "scene";
    st.Mode.SceneID = id;
    return {};
  }
  // A request is logged even when refused; only off, idle and nowplaying are accepted, and they
  // clear the scene id.
  base::Status SetMode(const std::string& name) override {
    std::lock_guard l(mu);
    calls.push_back("mode " + name);
    if (name != "off" && name != "idle" && name != "nowplaying") {
      return base::Fail("unknown mode " + name);
    }
    st.Mode.Kind = name;
    st.Mode.SceneID.clear();
    return {};
  }
  // set changes the mode without logging it, to prepare a state.
  void set(std::string kind, std::string scene = "") {
    std::lock_guard l(mu);
    st.Mode.Kind = std::move(kind);
    st.Mode.SceneID = std::move(scene);
  }
};

// The four desk features on a fake clock, with their files in a temporary folder.
struct desk {
  // Declaration order matters: tmp and clock must exist before the objects that use them, and eng
  // and tm before screen, which sv is built on.
  testutil::TempDir tmp;
  base::FakeClock clock;
  data::Store values{clock};
  timer::Timer tm{values, nullptr, tmp.File("timer.json"), clock};
  office::Office sign{values, tmp.File("office.json"), clock};
  pet::Pet pet{values, tmp.File("pet.json"), pet::Inputs{}, clock, 7};
  fakeEngine eng;
  padScreen screen{eng, tm};
  // The saver's config always picks saver-rain, and its second source always gives a zero
  // duration.
  saver::Saver sv{values, screen, [] { return saver::Config{.Pick = "saver-rain"}; },
                  [] { return base::Duration(0); }, clock};
  desk() { sign.SetProbe(nullptr); }
};

// Success gives the empty string, so an empty wantErr means the step must succeed.
std::string err(const base::Status& s) { return s ? "" : s.error().What(); }

// Length errors come back as the timer's reader words them.
std::string lengthError(std::string_view text) {
  auto d = timer::ParseDuration(text);
  return d ? "" : d.error().What();
}

TEST(DeskActions, Timer) {
  desk d;
  // Sets the last length the bare "start" falls back to.
  ASSERT_TRUE(timerAction(d.tm, "start:10"));
  ASSERT_TRUE(timerAction(d.tm, "reset"));

  struct step {
    std::string text, wantErr, label;
    base::Duration length, left;
    bool running;
  };
  // The steps share one timer, so each starts from the state the last one left, and a failed step
  // leaves the values unchanged. A bare "1" reads as one minute, and the label "30:Egg:s" keeps
  // its colons.
  const std::vector<step> steps = {
      {"start:25m:Deep work", "", "Deep work", 25min, 25min, true},
      {"add:-1m", "", "Deep work", 24min, 24min, true},
      {"add", "timer:add needs a length, e.g. timer:add:1m", "Deep work", 24min, 24min, true},
      {"add:soon", lengthError("soon"), "Deep work", 24min, 24min, true},
      {"Start", "unknown timer action \"Start\"", "Deep work", 24min, 24min, true},
      {"start::Tea", "", "Tea", 25min, 25min, true},
      {"start:25h:Long", "a timer can be at most 24 hours", "Tea", 25min, 25min, true},
      {"stop", "", "", 0min, 0min, false},
      {"start:1:30:Egg:s", "", "30:Egg:s", 1min, 1min, true},
      {"pause", "", "30:Egg:s", 1min, 1min, false},
      {"toggle", "", "30:Egg:s", 1min, 1min, true},
      {"nope:1", "unknown timer action \"nope:1\"", "30:Egg:s", 1min, 1min, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.text);
    EXPECT_EQ(err(timerAction(d.tm, s.text)), s.wantErr);
    const timer::State st = d.tm.Snapshot();
    EXPECT_EQ(st.Running, s.running);
    // A stopped timer with zero length has nothing left to compare.
    if (!s.running && s.length == 0min) continue;
    EXPECT_EQ(st.Label, s.label);
    EXPECT_EQ(st.DurationLen, s.length);
    // A running timer's remaining time comes from EndsAt; a stopped one stores it in Left. Both
    // are cut to whole seconds.
    const base::Duration left = st.Running ? st.EndsAt - d.clock.Now() : st.Left;
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(left), s.left);
  }
  ASSERT_TRUE(timerAction(d.tm, "stopwatch"));
  EXPECT_EQ(d.tm.Snapshot().Mode, "stopwatch");
}

TEST(DeskActions, OfficeStatus) {
  desk d;
  struct step {
    std::string text, wantErr, id, message;
    base::Duration until;
    bool autoCall;
  };
  // The sign starts as "available". A bad length leaves the focus status unchanged. "call::..."
  // has an empty length, so Until is the zero time and the message keeps its colon.
  const std::vector<step> steps = {
      {"status-less", "unknown status \"status-less\"", "available", "", 0min, true},
      {"focus:45m:Writing", "", "focus", "Writing", 45min, true},
      {"Focus", "unknown status \"Focus\"", "focus", "Writing", 45min, true},
      {"lunch:x:Out", lengthError("x"), "focus", "Writing", 45min, true},
      {"autocall:off", "", "focus", "Writing", 45min, false},
      {"autocall:OFF", "", "focus", "Writing", 45min, true},
      {"autocall:off", "", "focus", "Writing", 45min, false},
      {"autocall", "", "focus", "Writing", 45min, true},
      {"call::On the phone: back soon", "", "call", "On the phone: back soon", 0min, true},
      {"away", "", "away", "", 0min, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.text);
    EXPECT_EQ(err(statusAction(d.sign, s.text)), s.wantErr);
    const office::State st = d.sign.Snapshot().state;
    EXPECT_EQ(st.ID, s.id);
    EXPECT_EQ(st.Message, s.message);
    EXPECT_EQ(st.AutoCall, s.autoCall);
    if (s.until == 0min) {
      EXPECT_EQ(st.Until, base::ZeroTime());
    } else {
      EXPECT_EQ(st.Until, d.clock.Now() + s.until);
    }
  }
  ASSERT_TRUE(statusAction(d.sign, "cycle"));
  // Cycling moves the sign off "away".
  EXPECT_NE(d.sign.Snapshot().state.ID, "away");
}

TEST(DeskActions, Pet) {
  struct step {
    std::string text, wantErr;
    int64_t fed, cuddles, dances;
  };
  const std::vector<step> steps = {
      {" Banana ", "", 1, 0, 0},
      {"FEED", "", 1, 0, 0},
      {"pet", "", 0, 1, 0},
      {"love", "", 0, 1, 0},
      {"\tcuddle", "", 0, 1, 0},
      {"Dance", "", 0, 0, 1},
      {"play", "", 0, 0, 1},
      {" Sing ", "unknown pet action \" Sing \" (feed, cuddle or play)", 0, 0, 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.text);
    // A fresh desk for each step keeps each counter at 0 or 1.
    desk d;
    EXPECT_EQ(err(petAction(d.pet, s.text)), s.wantErr);
    const pet::State st = d.pet.Snapshot().state;
    EXPECT_EQ(st.Fed, s.fed);
    EXPECT_EQ(st.Cuddles, s.cuddles);
    EXPECT_EQ(st.Dances, s.dances);
  }
}

TEST(DeskActions, SaverAndThePadScreen) {
  desk d;
  d.eng.set("scene", "clock");
  struct step {
    std::string text, active;
    std::vector<std::string> calls;
  };
  // A blank or " start " starts the configured saver-rain. The name "saver-bogus" ends with
  // saver-space active. "stop" brings back the scene shown before, clock.
  const std::vector<step> steps = {
      {"", "saver-rain", {"scene saver-rain"}},
      {"stop", "", {"scene clock"}},
      {" start ", "saver-rain", {"scene saver-rain"}},
      {"start:saver-aquarium", "saver-aquarium", {"scene saver-aquarium"}},
      {"saver-bogus", "saver-space", {"scene saver-space"}},
      {"stop", "", {"scene clock"}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.text);
    d.eng.calls.clear();
    EXPECT_TRUE(saverAction(d.sv, s.text));
    EXPECT_EQ(d.sv.Active(), s.active);
    EXPECT_EQ(d.eng.calls, s.calls);
  }

  // What the saver puts back: a scene, a mode, nothing, or the engine's refusal.
  struct restore {
    std::string kind, scene, wantErr, call;
  };
  // A scene with an id is activated. Any other kind goes to SetMode, so "scene" with no id and
  // "external" are refused by the fake. An empty kind makes no call.
  for (const auto& r :
       std::vector<restore>{{"scene", "weather", "", "scene weather"},
                            {"nowplaying", "", "", "mode nowplaying"},
                            {"scene", "", "unknown mode scene", "mode scene"},
                            {"external", "x", "unknown mode external", "mode external"},
                            {"", "weather", "", ""}}) {
    SCOPED_TRACE(r.kind);
    d.eng.calls.clear();
    EXPECT_EQ(err(d.screen.Restore(r.kind, r.scene)), r.wantErr);
    EXPECT_EQ(d.eng.calls,
              r.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.call});
  }

  // Busy: an alert, a takeover, the status sign, a running timer, a countdown waiting to be
  // dismissed.
  d.eng.set("scene", "clock");
  EXPECT_FALSE(d.screen.Busy());
  EXPECT_EQ(d.screen.Current(), (std::pair<std::string, std::string>{"scene", "clock"}));
  for (const char* kind : {"notify", "external"}) {
    d.eng.set(kind);
    EXPECT_TRUE(d.screen.Busy()) << kind;
  }
  d.eng.set("scene", "office-status");
  EXPECT_TRUE(d.screen.Busy());
  // now playing alone is not busy; the running timer started next is what makes it busy.
  d.eng.set("nowplaying");
  ASSERT_TRUE(timerAction(d.tm, "start:1m"));
  EXPECT_TRUE(d.screen.Busy());
  // Moving 61 s past a one-minute start and ticking marks the timer done.
  d.clock.Advance(61s);
  d.tm.Tick(d.clock.Now());
  ASSERT_TRUE(d.tm.Snapshot().Done);
  EXPECT_TRUE(d.screen.Busy());
  // Dismissing clears Done, so the screen is no longer busy.
  ASSERT_TRUE(timerAction(d.tm, "dismiss"));
  EXPECT_FALSE(d.screen.Busy());
}

}  // namespace
}  // namespace vantorel::app
