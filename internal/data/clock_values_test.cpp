#include "data/clock_values.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "testutil/local_time.h"

namespace vantorel::data {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

base::WallTime utc(int64_t unix_seconds) { return base::WallTime(seconds(unix_seconds)); }

class ClockValues : public ::testing::Test {
 protected:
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

TEST_F(ClockValues, RunPublishesAtOnceThenOnWholeSeconds) {
  base::FakeClock clock(utc(1795381665) + milliseconds(300));
  Store store(clock);
  auto sub = store.Subscribe();
  base::CancelSource cs;
  std::thread t([&] { RunClock(cs.Ctx(), store, clock); });
  auto waitToken = [&] {
    auto& core = sub.wake->Core();
    std::unique_lock lk(core.m);
    bool got = core.cv.wait_for(lk, seconds(10), [&] { return core.flag; });
    core.flag = false;
    return got;
  };
  ASSERT_TRUE(waitToken());
  ASSERT_TRUE(clock.WaitForSleepers(1));
  // Before the first whole second has passed.
  EXPECT_EQ(store.Get("time.ss")->AsString(), "45");
  auto e = store.Snapshot().at("time.unix");
  EXPECT_EQ(e.source, "clock");
  EXPECT_EQ(e.label, "Unix time");
  EXPECT_EQ(e.unit, "s");
  EXPECT_EQ(store.Snapshot().at("time.hhmm").label, "Time (24h)");

  clock.Advance(milliseconds(699));  // not yet the next second
  EXPECT_FALSE(sub.wake->TryReceive());
  clock.Advance(milliseconds(1));
  ASSERT_TRUE(waitToken());
  EXPECT_EQ(store.Get("time.ss")->AsString(), "46");
  cs.Cancel();
  t.join();
}

}  // namespace
}  // namespace vantorel::data
