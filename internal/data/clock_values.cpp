/*
 * Builds one batch of clock and calendar values from a single wall-time reading, and wraps the
 * publishing of that batch as a repeatable tick. ClockTicks first describes the key table in the
 * store. It then publishes once straight away and returns the same lambda, which reads the clock
 * anew on each call and writes under the "clock" source. The lambda keeps references to the store
 * and the clock, so both must outlive it.
 */
#include "data/clock_values.h"

#include <algorithm>
#include <chrono>

#include "data/human.h"
#include "data/key_desc.h"
#include "base/ticker.h"

namespace vantorel::data {
namespace {

// Label and unit for each key, handed to describeKeys; it names the same eighteen keys clockBatch
// fills, and only time.unix carries a unit.
constexpr KeyDesc kClockKeys[] = {
    {"time.hhmm", "Time (24h)", ""},
    {"time.hhmmss", "Time with seconds", ""},
    {"time.h12", "Time (12h)", ""},
    {"time.ampm", "AM/PM", ""},
    {"time.hh", "Hour", ""},
    {"time.mm", "Minute", ""},
    {"time.ss", "Second", ""},
    {"time.unix", "Unix time", "s"},
    {"date.short", "Date (Sun 22 Nov)", ""},
    {"date.long", "Date (Sunday 22 November 2026)", ""},
    {"date.iso", "Date (2026-11-22)", ""},
    {"date.day_short", "Weekday and day (Sun 22)", ""},
    {"date.weekday", "Weekday", ""},
    {"date.day", "Day", ""},
    {"date.month", "Month", ""},
    {"date.year", "Year", ""},
    {"time.hh12", "Hour (12h, two digits)", ""},
    {"time.min_step", "How far into the minute (0 to 1, in 10 s steps)", ""},
};

}  // namespace

Batch clockBatch(base::WallTime now) {
  // One local-time conversion feeds every entry, so all the values describe the same instant.
  const std::tm t = LocalTime(now);
  const auto unix = base::UnixSeconds(now);
  // For time.min_step, integer division counts whole ten-second steps: second 45 gives 45 / 10 =
  // 4, then 4.0 / 6 ≈ 0.667; std::min folds a leap second 60 into 59, so the value tops out at 5/6
  // and never reaches 1.
  return Batch{
      {"time.hhmm", FormatTime(t, "HH:mm")},
      {"time.hhmmss", FormatTime(t, "HH:mm:ss")},
      {"time.h12", FormatTime(t, "h:mm")},
      {"time.ampm", FormatTime(t, "A")},
      {"time.hh", FormatTime(t, "HH")},
      {"time.mm", FormatTime(t, "mm")},
      {"time.ss", FormatTime(t, "ss")},
      {"time.unix", static_cast<double>(unix)},
      {"date.short", FormatTime(t, "ddd D MMM")},
      {"date.long", FormatTime(t, "dddd D MMMM YYYY")},
      {"date.iso", FormatTime(t, "YYYY-MM-DD")},
      {"date.day_short", FormatTime(t, "ddd D")},
      {"date.weekday", FormatTime(t, "dddd")},
      {"date.day", static_cast<double>(t.tm_mday)},
      {"date.month", FormatTime(t, "MMMM")},
      {"date.year", static_cast<double>(t.tm_year + 1900)},
      {"time.hh12", FormatTime(t, "hh")},
      {"time.min_step", static_cast<double>(std::min(t.tm_sec, 59) / 10) / 6},
  };
}

std::function<void()> ClockTicks(Store& store, base::Clock& clock) {
  describeKeys(store, kClockKeys);
  // Captures by reference, so each call samples the current time rather than the one seen here.
  auto tick = [&store, &clock] { store.SetMany("clock", clockBatch(clock.Now())); };
  // Publishes at once so the keys hold values before the first whole second arrives.
  tick();
  return tick;
}

}  // namespace vantorel::data
