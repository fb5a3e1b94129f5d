/*
 * Checks clockBatch against fixed instants with local time forced to UTC, and checks ClockTicks as
 * a Tickers task runs it on a FakeClock. The tick test shows the values published when the tick is
 * made, the labels stored for the keys, and a republish exactly when the clock crosses the next
 * whole second.
 */
#include "data/clock_values.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "base/ticker.h"
#include "testutil/local_time.h"

namespace vantorel::data {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

base::WallTime utc(int64_t unix_seconds) { return base::WallTime(seconds(unix_seconds)); }

class ClockValues : public ::testing::Test {
 protected:
  // Fixing the zone keeps LocalTime, and so every expected text, the same on any machine.
  void SetUp() override { testutil::UseUTC(); }
};

std::string text(const Batch& b, const char* key) { return b.at(key).AsString(); }

TEST_F(ClockValues, Batch) {
  // Sunday 22 November 2026 21:07:45 UTC.
  Batch b = clockBatch(utc(1795381665));
  const std::pair<const char*, const char*> texts[] = {
      {"time.hhmm", "21:07"},
      {"time.hhmmss", "21:07:45"},
      {"time.h12", "9:07"},
      {"time.ampm", "PM"},
      {"time.hh", "21"},
      {"time.mm", "07"},
      {"time.ss", "45"},
      {"date.short", "Sun 22 Nov"},
      {"date.long", "Sunday 22 November 2026"},
      {"date.iso", "2026-11-22"},
      {"date.day_short", "Sun 22"},
      {"date.weekday", "Sunday"},
      {"date.month", "November"},
      {"time.hh12", "09"},
  };
  for (const auto& [k, want] : texts) EXPECT_EQ(text(b, k), want) << k;
  EXPECT_EQ(b.size(), 18u);
  EXPECT_EQ(b.at("time.unix").AsDouble(), 1795381665);
  EXPECT_EQ(b.at("date.day").AsDouble(), 22);
  EXPECT_EQ(b.at("date.year").AsDouble(), 2026);
  // Second 45 is four whole ten-second steps of six.
  EXPECT_DOUBLE_EQ(b.at("time.min_step").AsDouble(), 4.0 / 6);
}

TEST_F(ClockValues, TwelveHourClockAndMinuteSteps) {
  const int64_t midnight = 1795305600;  // 2026-11-22 00:00:00 UTC
  struct Case {
    int64_t at;
    const char* h12;
    const char* hh12;
    const char* ampm;
    double step;
  };
  // 00:30 reads 12 AM on the 12-hour clock and 12:05 reads 12 PM; 13:00:50 is 1 PM, and its 50
  // seconds give 5/6, as do the 59 seconds of the last case.
  const Case cases[] = {
      {midnight + 30 * 60, "12:30", "12", "AM", 0},
      {midnight + 12 * 3600 + 5 * 60 + 9, "12:05", "12", "PM", 0},
      {midnight + 13 * 3600 + 50, "1:00", "01", "PM", 5.0 / 6},
      {midnight + 59, "12:00", "12", "AM", 5.0 / 6},
  };
  for (const auto& c : cases) {
    Batch b = clockBatch(utc(c.at));
    EXPECT_EQ(text(b, "time.h12"), c.h12) << c.at;
    EXPECT_EQ(text(b, "time.hh12"), c.hh12) << c.at;
    EXPECT_EQ(text(b, "time.ampm"), c.ampm) << c.at;
    EXPECT_DOUBLE_EQ(b.at("time.min_step").AsDouble(), c.step) << c.at;
  }
}

// As the program runs it: the tick on the whole seconds of a Tickers task.
TEST_F(ClockValues, TicksPublishAtOnceThenOnWholeSeconds) {
  // Starting 300 ms into second 45 makes the first wait 700 ms.
  base::FakeClock clock(utc(1795381665) + milliseconds(300));
  Store store(clock);
  base::Tickers ticks(clock);
  ticks.AddOnWholeSeconds(ClockTicks(store, clock));
  // Published when the tick is made, before the first whole second.
  EXPECT_EQ(store.Get("time.ss")->AsString(), "45");
  auto e = store.Snapshot().at("time.unix");
  EXPECT_EQ(e.source, "clock");
  EXPECT_EQ(e.label, "Unix time");
  EXPECT_EQ(e.unit, "s");
  EXPECT_EQ(store.Snapshot().at("time.hhmm").label, "Time (24h)");

  base::CancelSource cs;
  std::jthread t([&] { ticks.Run(cs.Ctx()); });
  // Declared after the thread, so it is destroyed first: the run is cancelled before the jthread
  // joins, even when an ASSERT returns early.
  const std::shared_ptr<void> cancel(nullptr, [&](void*) { cs.Cancel(); });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_EQ(clock.Waits(), std::vector<base::Duration>{milliseconds(700)});
  EXPECT_EQ(clock.Advance(milliseconds(699)), 0u);  // not yet the next second
  EXPECT_EQ(store.Get("time.ss")->AsString(), "45");
  // The last millisecond reaches the whole second and wakes the tick, which publishes second 46.
  EXPECT_EQ(clock.Advance(milliseconds(1)), 1u);
  ASSERT_TRUE(clock.WaitForSleepers(1));  // the tick is over
  EXPECT_EQ(store.Get("time.ss")->AsString(), "46");
  // Once aligned, the next wait is a full second.
  EXPECT_EQ(clock.Waits(), std::vector<base::Duration>{seconds(1)});
}

}  // namespace
}  // namespace vantorel::data
