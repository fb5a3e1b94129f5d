#include "base/ticker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/clock.h"
#include "testutil/eventually.h"

namespace vantorel::base {
namespace {

using namespace std::chrono_literals;

// Ticks on one task keep their own grids: after 6 s a 1 s tick ran 6 times and a 3 s tick twice,
// in the order they were added when both were due; a tick that overran is not made up for.
TEST(Tickers, EachTickKeepsItsOwnGridOnOneTask) {
  FakeClock clock;
  Tickers t(clock);
  std::vector<std::string> ran;
  std::mutex mu;
  auto note = [&](const char* what) {
    std::lock_guard lk(mu);
    ran.push_back(what);
  };
  t.Add(1s, [&] { note("a"); });
  t.Add(3s, [&] { note("b"); });
  CancelSource stop;
  std::jthread task([&] { t.Run(stop.Ctx()); });
  const auto count = [&] {
    std::lock_guard lk(mu);
    return ran.size();
  };
  const size_t after[] = {1, 2, 4, 5, 6, 8};  // ticks run by the end of each second
  for (size_t want : after) {
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(1s);
    ASSERT_TRUE(testutil::EventuallyCount([&] { return count(); }, want));
  }
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "a", "a", "b", "a", "a", "a", "b"}));
  }
  // Ten seconds at once: every tick once, then on its grid again.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(10s);
  ASSERT_TRUE(testutil::EventuallyCount([&] { return count(); }, 10));
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_EQ(count(), 10u);
  stop.Cancel();
}

// A tick added while the task runs starts its own grid then.
TEST(Tickers, AddedWhileRunning) {
  FakeClock clock;
  Tickers t(clock);
  std::atomic<int> a{0}, b{0};
  t.Add(10s, [&] { ++a; });
  CancelSource stop;
  std::jthread task([&] { t.Run(stop.Ctx()); });
  const std::shared_ptr<void> cancel(nullptr, [&](void*) { stop.Cancel(); });
  const auto waitsOnly = [&](Duration d) {
    return testutil::Eventually([&] { return clock.Waits() == std::vector<Duration>{d}; });
  };
  ASSERT_TRUE(waitsOnly(10s));
  clock.Advance(4s);
  t.Add(2s, [&] { ++b; });
  ASSERT_TRUE(waitsOnly(2s));
  for (int i = 0; i < 3; ++i) {
    clock.Advance(2s);
    ASSERT_TRUE(testutil::Eventually([&] { return b == i + 1; }));
    ASSERT_TRUE(waitsOnly(2s));
  }
  EXPECT_EQ(a, 1);  // at 10 s
}

// Ticks on whole seconds (every second, every third) started off the second run together just
// after each whole second: one wake-up a second serves both.
TEST(Tickers, WholeSecondTicksShareTheirWakeUps) {
  FakeClock clock(WallTime(std::chrono::milliseconds(1'700'000'000'300)));
  Tickers t(clock);
  std::atomic<int> a{0}, b{0};
  t.AddOnWholeSeconds([&] { ++a; });
  t.AddOnWholeSeconds([&] { ++b; }, 3s);
  CancelSource stop;
  std::jthread task([&] { t.Run(stop.Ctx()); });
  const std::shared_ptr<void> cancel(nullptr, [&](void*) { stop.Cancel(); });
  const auto waitsOnly = [&](Duration d) {
    return testutil::Eventually([&] { return clock.Waits() == std::vector<Duration>{d}; });
  };
  ASSERT_TRUE(waitsOnly(700ms));
  clock.Advance(700ms);
  // Whole seconds 1 to 6 of the wall clock: the third-second tick at 3 and 6, with the other.
  for (int second = 1; second <= 6; ++second) {
    ASSERT_TRUE(testutil::Eventually([&] { return a == second && b == second / 3; })) << second;
    ASSERT_TRUE(waitsOnly(1s));
    if (second < 6) clock.Advance(1s);
  }
}

// A paced tick runs at once, then after the time it answers; answering zero it sleeps until a
// Poke, while the other ticks keep their grid.
TEST(Tickers, PacedTickSleepsUntilPoked) {
  FakeClock clock;
  Tickers t(clock);
  std::atomic<int> calls{0};
  std::atomic<int64_t> pace{500};  // ms; 0: stand
  t.AddPaced([&] {
    ++calls;
    return Duration(std::chrono::milliseconds(pace.load()));
  });
  t.Add(10s, [] {});
  CancelSource stop;
  std::jthread task([&] { t.Run(stop.Ctx()); });
  const std::shared_ptr<void> cancel(nullptr, [&](void*) { stop.Cancel(); });
  const auto waitsOnly = [&](Duration d) {
    return testutil::Eventually([&] { return clock.Waits() == std::vector<Duration>{d}; });
  };
  ASSERT_TRUE(waitsOnly(500ms));
  EXPECT_EQ(calls, 1);
  pace = 0;
  clock.Advance(500ms);
  ASSERT_TRUE(waitsOnly(9500ms));  // standing: only the 10 s grid is waited for
  EXPECT_EQ(calls, 2);
  pace = 250;
  t.Poke();
  ASSERT_TRUE(waitsOnly(250ms));
  EXPECT_EQ(calls, 3);
}

// A paced tick that is hurried runs at once though its time has not come; the others keep
// their times.
TEST(Tickers, AHurriedPacedTickRunsAtOnce) {
  FakeClock clock;
  Tickers t(clock);
  std::atomic<int> hurried{0}, other{0};
  const size_t id = t.AddPaced([&] {
    ++hurried;
    return Duration(4s);
  });
  t.AddPaced([&] {
    ++other;
    return Duration(3s);
  });
  CancelSource stop;
  std::jthread task([&] { t.Run(stop.Ctx()); });
  const std::shared_ptr<void> cancel(nullptr, [&](void*) { stop.Cancel(); });
  ASSERT_TRUE(testutil::Eventually([&] { return clock.Waits() == std::vector<Duration>{3s}; }));
  clock.Advance(1s);
  ASSERT_TRUE(testutil::Eventually([&] { return clock.Waits() == std::vector<Duration>{2s}; }));
  t.Hurry(id);
  ASSERT_TRUE(testutil::Eventually([&] { return hurried == 2; }));
  EXPECT_EQ(other, 1);
  ASSERT_TRUE(testutil::Eventually([&] { return clock.Waits() == std::vector<Duration>{2s}; }));
  clock.Advance(2s);
  ASSERT_TRUE(testutil::Eventually([&] { return other == 2; }));
  EXPECT_EQ(hurried, 2);
  // Its new time counts from the hurried call: 4 s after it, 2 s from now.
  ASSERT_TRUE(testutil::Eventually([&] { return clock.Waits() == std::vector<Duration>{2s}; }));
}

TEST(Tickers, NothingToRunEndsAtOnce) {
  FakeClock clock;
  Tickers t(clock);
  CancelSource stop;
  t.Run(stop.Ctx());  // returns: no tick was added
  t.Add(1s, [] {});
  stop.Cancel();
  t.Run(stop.Ctx());  // returns: cancelled
}

}  // namespace
}  // namespace vantorel::base
