/*
 * Tests for the timer: the length parser, the face and length text, the published timer.* values,
 * the order of events, the exact file contents and reloads, the wake-ups for the ticking task, and
 * concurrent starts. Each test builds a Rig holding a fake clock fixed at a known instant, a
 * store, recording events and a Timer that usually writes to a temporary file. Time moves only
 * through Advance, and a countdown ends only when tick() is called.
 */
#include "timer/timer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/file.h"
#include "testutil/local_time.h"
#include "testutil/temp_dir.h"

namespace vantorel::timer {
namespace {

using namespace std::chrono_literals;
using testutil::TempDir;

// Records the alerts; reading the timer from inside proves the lock is not held.
// Alerts arrive from several threads at once in the concurrency test.
struct FakeEvents : Events {
  // Set after construction so the alerts can read the timer. state() calls Snapshot, which would
  // deadlock if an alert ran while mu_ was held.
  Timer* t = nullptr;
  std::mutex mu;
  // Guarded by mu, since alerts can arrive from several threads in the concurrency test.
  std::vector<std::string> got;
  void TimerCleared() override { add("cleared " + state()); }
  void TimerDone(const std::string& l) override { add("done " + l + " " + state()); }
  void TimerStarted(const std::string& l) override { add("started " + l + " " + state()); }
  void add(std::string s) {
    std::lock_guard lock(mu);
    got.push_back(std::move(s));
  }
  std::string state() { return t ? (t->Snapshot().Running ? "running" : "stopped") : ""; }
};

struct Rig {
  TempDir dir;
  base::FakeClock clock{base::WallTime(std::chrono::seconds(1'700'000'000))};  // 22:13:20 UTC
  data::Store store{clock};
  FakeEvents events;
  std::unique_ptr<Timer> timer;
  // With withFile false the path is empty and nothing is ever saved. UTC makes the local clock
  // times in timer.info predictable.
  explicit Rig(bool withFile = true) {
    testutil::UseUTC();
    timer =
        std::make_unique<Timer>(store, &events, withFile ? dir.File("d/timer.json") : "", clock);
    events.t = timer.get();
  }
  // Assumes the key has already been published.
  std::string text(const std::string& k) { return store.Get(k)->AsString(); }
  double num(const std::string& k) { return store.Get(k)->AsDouble(); }
  void tick() { timer->Tick(clock.Now()); }
};

TEST(TimerParse, Lengths) {
  struct Case {
    std::string in;
    Duration want;
    std::string err;
  };
  // Bare numbers are minutes only in their shortest decimal form, so "25.50", "025", "+5" and
  // "1e3" fall through to the unit parser and take its error messages. A colon form with fewer
  // than two fields fails, and a fourth field is ignored.
  std::vector<Case> cases = {
      {"25", 25min, ""},
      {" 1.5 ", 90s, ""},
      {"25.0", 25min, ""},
      {"-5", -5min, ""},
      {"0", 0s, ""},
      {"7:30", 450s, ""},
      {"1:05:00", 3900s, ""},
      {"1:75", 135s, ""},
      {"1:2:3:4", 3723s, ""},
      {"-1:30", -30s, ""},
      {"90S", 90s, ""},
      {"1h30m", 90min, ""},
      {"2.5m", 150s, ""},
      {"25.50", 0s, "time: missing unit in duration \"25.50\""},
      {"025", 0s, "time: missing unit in duration \"025\""},
      {"+5", 0s, "time: missing unit in duration \"+5\""},
      {"1e3", 0s, "time: unknown unit \"e\" in duration \"1e3\""},
      {"1000000", 0s, "time: missing unit in duration \"1000000\""},
      {"5:", 0s, "can't read \"5:\""},
      {"abc", 0s, "time: invalid duration \"abc\""},
      {"", 0s, "no length given"},
      {"   ", 0s, "no length given"},
  };
  for (const auto& c : cases) {
    auto r = ParseDuration(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().What();
      EXPECT_EQ(r->count(), c.want.count()) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().What(), c.err) << c.in;
    }
  }
}

TEST(TimerText, FaceAndLength) {
  // The face stays MM:SS up to 99:59 and switches to hours at 100 min, with hours capped at 99.
  EXPECT_EQ(Display(5min), (std::pair<std::string, bool>{"05:00", false}));
  EXPECT_EQ(Display(-3s), (std::pair<std::string, bool>{"00:00", false}));
  EXPECT_EQ(Display(99min + 59s), (std::pair<std::string, bool>{"99:59", false}));
  EXPECT_EQ(Display(100min), (std::pair<std::string, bool>{"01:40", true}));
  EXPECT_EQ(Display(200h + 20min), (std::pair<std::string, bool>{"99:20", true}));
  EXPECT_EQ(lengthText(125min), "2 h 5 min");
  EXPECT_EQ(lengthText(2h), "2 h");
  EXPECT_EQ(lengthText(7min), "7 min");
  EXPECT_EQ(lengthText(450s), "7:30");
  // Rounded to the nearest second before formatting, so 59.6 s reads "1 min".
  EXPECT_EQ(lengthText(59s + 600ms), "1 min");
  EXPECT_EQ(lengthText(45s), "45 s");
}

TEST(Timer, StartLimitsAndReadyFace) {
  Rig r;
  // No length and no Last yet, so the 5 min default is used.
  ASSERT_TRUE(r.timer->Start(0s, "x"));
  EXPECT_EQ(r.timer->Snapshot().DurationLen, 5min);
  ASSERT_TRUE(r.timer->Start(7min, "  tea  "));
  EXPECT_EQ(r.timer->Snapshot().Label, "tea");
  // Reset keeps Last and Label, so the ready face offers the 7 min length again.
  r.timer->Reset();
  EXPECT_EQ(r.text("timer.display"), "07:00");
  EXPECT_EQ(r.text("timer.info"), "7 min");
  EXPECT_EQ(r.text("timer.state"), "Ready");
  EXPECT_EQ(r.text("timer.alert"), "Press the knob to start   |   set it in Studio");
  EXPECT_EQ(r.text("timer.head"), "TIMER  |  TEA");
  // A zero length reuses the kept 7 min.
  ASSERT_TRUE(r.timer->Start(0s, ""));
  EXPECT_EQ(r.timer->Snapshot().DurationLen, 7min);

  // Exactly 24 h is accepted; one nanosecond more must leave the state, the file and the events
  // untouched.
  ASSERT_TRUE(r.timer->Start(24h, ""));
  auto before = r.timer->Snapshot();
  auto fileBefore = *base::ReadFile(r.dir.File("d/timer.json"));
  r.events.got.clear();
  auto err = r.timer->Start(24h + 1ns, "");
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().What(), "a timer can be at most 24 hours");
  EXPECT_EQ(r.timer->Snapshot(), before);
  EXPECT_EQ(*base::ReadFile(r.dir.File("d/timer.json")), fileBefore);
  EXPECT_TRUE(r.events.got.empty());
}

TEST(Timer, RunningCountdownFace) {
  Rig r;
  ASSERT_TRUE(r.timer->Start(20s, ""));
  // 10.2 s are left, which round up to 00:11, still white. After 700 ms more, 9.5 s round up to
  // 00:10, which turns amber.
  r.clock.Advance(9800ms);
  r.tick();
  EXPECT_EQ(r.text("timer.display"), "00:11");
  EXPECT_EQ(r.text("timer.variant"), "w");
  EXPECT_EQ(r.text("timer.colon"), "b");
  EXPECT_EQ(r.text("timer.bar"), "#38BDF8");
  r.clock.Advance(700ms);
  r.tick();
  EXPECT_EQ(r.text("timer.display"), "00:10");
  EXPECT_EQ(r.text("timer.variant"), "a");
  EXPECT_EQ(r.text("timer.bar"), "#FBBF24");
  EXPECT_EQ(r.num("timer.left"), 10);
  // 20 s long: steps of 5 s, so 10.5 s gone counts 10 s.
  EXPECT_DOUBLE_EQ(r.num("timer.progress"), 0.5);

  // The clock reads 22:13:30.5, and adding 2 h 5 min ends the countdown at 00:18.
  ASSERT_TRUE(r.timer->Start(125min, "deep work"));
  EXPECT_EQ(r.text("timer.display"), "02:05");
  EXPECT_EQ(r.text("timer.info"), "hours : minutes   of 2 h 5 min   ends 00:18");
  EXPECT_EQ(r.text("timer.alert"), "Press the knob to pause");
  r.timer->Pause();
  EXPECT_EQ(r.text("timer.state"), "Paused");
  EXPECT_EQ(r.text("timer.info"), "hours : minutes   paused   2 h 5 min left of 2 h 5 min");
  EXPECT_EQ(r.text("timer.alert"), "Press the knob to carry on");
  EXPECT_EQ(r.text("timer.bar"), "#64748B");
  EXPECT_EQ(r.text("timer.colon"), "d");
}

TEST(Timer, StopwatchFace) {
  Rig r;
  r.timer->Stopwatch("run");
  // 61:07 is below 100 min, so the face stays in MM:SS.
  r.clock.Advance(61min + 7s);
  r.tick();
  EXPECT_EQ(r.text("timer.display"), "61:07");
  EXPECT_DOUBLE_EQ(r.num("timer.progress"), 1.0 / 12);
  EXPECT_EQ(r.num("timer.left"), 0);
  EXPECT_EQ(r.text("timer.info"), "started 22:13");
  EXPECT_EQ(r.text("timer.head"), "STOPWATCH  |  RUN");
  r.timer->Toggle();
  EXPECT_EQ(r.text("timer.info"), "paused");
  // The hour spent paused is not counted: resuming moves Since, and 3 s later the face reads
  // 61:10.
  r.clock.Advance(1h);
  r.timer->Toggle();
  r.clock.Advance(3s);
  r.tick();
  EXPECT_EQ(r.text("timer.display"), "61:10");
  // A ready stopwatch starts a countdown of the last length.
  ASSERT_TRUE(r.timer->Start(3min, ""));
  r.timer->Stopwatch("");
  r.timer->Reset();
  r.timer->Toggle();
  auto s = r.timer->Snapshot();
  EXPECT_EQ(s.Mode, "timer");
  EXPECT_EQ(s.DurationLen, 3min);
  EXPECT_TRUE(s.Running);
}

TEST(Timer, AddAndDone) {
  Rig r;
  ASSERT_TRUE(r.timer->Start(3min, "eggs"));
  // -7 min is below the floor, so the end is one second away and the length one second.
  r.timer->Add(-10min);
  auto s = r.timer->Snapshot();
  EXPECT_EQ(s.EndsAt, r.clock.Now() + 1s);
  EXPECT_EQ(s.DurationLen, 1s);
  r.events.got.clear();
  // Reaching EndsAt exactly ends the countdown. The alert sees it stopped, and the flash is on at
  // 0 s but off at 1 s.
  r.clock.Advance(1s);
  r.tick();
  s = r.timer->Snapshot();
  EXPECT_TRUE(s.Done);
  EXPECT_FALSE(s.Running);
  EXPECT_EQ(s.DoneAt, s.EndsAt);
  EXPECT_EQ(r.events.got, std::vector<std::string>{"done eggs stopped"});
  EXPECT_EQ(r.text("timer.alert"), "TIME'S UP!   Press the knob to stop");
  EXPECT_EQ(r.text("timer.info"), "finished at 22:13");
  EXPECT_EQ(r.text("timer.variant"), "r");
  EXPECT_DOUBLE_EQ(r.num("timer.progress"), 1);
  EXPECT_TRUE(r.store.Get("timer.flash")->AsBool());
  r.clock.Advance(1s);
  r.tick();
  EXPECT_FALSE(r.store.Get("timer.flash")->AsBool());

  // Adding to a finished countdown restarts it with the delta as its length and keeps the label.
  r.timer->Add(1min);
  s = r.timer->Snapshot();
  EXPECT_TRUE(s.Running);
  EXPECT_EQ(s.DurationLen, 1min);
  EXPECT_EQ(s.Label, "eggs");
  r.timer->Pause();
  // A paused remainder is floored at one second too.
  r.timer->Add(-5min);
  EXPECT_EQ(r.timer->Snapshot().Left, 1s);
  // Ready: nothing changes.
  r.timer->Reset();
  auto ready = r.timer->Snapshot();
  r.timer->Add(5min);
  EXPECT_EQ(r.timer->Snapshot(), ready);
}

// The ticking task sleeps while the timer stands and is woken by every change.
TEST(Timer, TicksOnlyWhileRunning) {
  Rig r;
  int changes = 0;
  r.timer->OnChange([&] { ++changes; });
  // Each change fires OnChange once, and TickEvery follows Running.
  EXPECT_EQ(r.timer->TickEvery(), 0s);
  ASSERT_TRUE(r.timer->Start(1min, "x"));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(r.timer->TickEvery(), 250ms);
  r.timer->Pause();
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(r.timer->TickEvery(), 0s);
  r.timer->Stopwatch("s");
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(r.timer->TickEvery(), 250ms);
}

TEST(Timer, CountdownThatEndedWhileOff) {
  Rig r;
  ASSERT_TRUE(r.timer->Start(2min, "tea"));
  r.clock.Advance(10min);
  FakeEvents ev;
  // A second timer on the same file stands for a restart ten minutes later. It loads the running
  // countdown, marks it done only on its first tick, backdates DoneAt to the original end and does
  // not flash.
  Timer again(r.store, &ev, r.dir.File("d/timer.json"), r.clock);
  ev.t = &again;
  EXPECT_TRUE(again.Snapshot().Running) << "nothing is settled before the first tick";
  again.Tick(r.clock.Now());
  auto s = again.Snapshot();
  EXPECT_TRUE(s.Done);
  EXPECT_EQ(s.DoneAt, base::WallTime(std::chrono::seconds(1'700'000'000)) + 2min);
  EXPECT_FALSE(r.store.Get("timer.flash")->AsBool());
  EXPECT_EQ(ev.got, std::vector<std::string>{"done tea stopped"});
}

TEST(Timer, DismissWhenNotDoneDoesNothing) {
  Rig r;
  ASSERT_TRUE(r.timer->Start(2min, ""));
  std::string path = r.dir.File("d/timer.json");
  // The file is overwritten with a marker, so any write by Dismiss would show up. The store
  // version catches any publish.
  ASSERT_TRUE(base::WriteFileAtomic(path, "marker", 0600));
  uint64_t v = r.store.Version();
  r.events.got.clear();
  r.timer->Dismiss();
  EXPECT_EQ(*base::ReadFile(path), "marker");
  EXPECT_EQ(r.store.Version(), v);
  EXPECT_TRUE(r.events.got.empty());
}

TEST(Timer, EventsAndFile) {
  Rig r;
  ASSERT_TRUE(r.timer->Start(90s, " <a&b> "));
  r.timer->Reset();
  // The event carries the untrimmed label while the file stores it trimmed and escaped. Unset
  // times are written as year 1.
  EXPECT_EQ(r.events.got, (std::vector<std::string>{"started  <a&b>  running", "cleared stopped"}));
  ASSERT_TRUE(r.timer->Start(90s, " <a&b> "));
  EXPECT_EQ(*base::ReadFile(r.dir.File("d/timer.json")),
            "{\n \"mode\": \"timer\",\n \"running\": true,\n \"duration\": 90000000000,\n"
            " \"endsAt\": \"2023-11-14T22:14:50Z\",\n \"left\": 0,\n"
            " \"since\": \"0001-01-01T00:00:00Z\",\n \"elapsed\": 0,\n"
            " \"label\": \"\\u003ca\\u0026b\\u003e\",\n \"done\": false,\n"
            " \"doneAt\": \"0001-01-01T00:00:00Z\",\n \"last\": 90000000000\n}");
  // A broken file gives the defaults.
  ASSERT_TRUE(base::WriteFileAtomic(r.dir.File("d/timer.json"), "{\"mode\":", 0600));
  // A truncated file yields the default state, and the new timer publishes the default 5 min face
  // to the shared store. Null events are allowed.
  Timer fresh(r.store, nullptr, r.dir.File("d/timer.json"), r.clock);
  EXPECT_EQ(fresh.Snapshot(), State{});
  EXPECT_EQ(r.text("timer.display"), "05:00");
}

TEST(Timer, ConcurrentSavesEndWithTheLastState) {
  Rig r;
  std::vector<std::jthread> threads;
  // 200 starts race across four threads, all well under 24 h. Clearing the vector joins the
  // jthreads, and the final Pause must leave the file equal to the state in memory.
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 50; ++k)
        (void)r.timer->Start(Duration(std::chrono::seconds(1 + i * 100 + k)), "");
    });
  }
  threads.clear();
  r.timer->Pause();
  auto v = base::json::Parse(*base::ReadFile(r.dir.File("d/timer.json")));
  ASSERT_TRUE(v);
  EXPECT_EQ(State::FromJSON(*v), r.timer->Snapshot());
}

}  // namespace
}  // namespace vantorel::timer
