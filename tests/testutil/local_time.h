// Local time in tests is UTC, whatever the machine's zone, so texts with times in them are fixed.
#pragma once

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace vantorel::testutil {

inline void UseUTC() {
  setenv("TZ", "UTC", 1);
  tzset();
}

// A fixed day's hour in local time, so a test's hours stay on that day.
inline std::chrono::system_clock::time_point LocalAt(int year, int mon, int day, int hour = 12) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace vantorel::testutil
