// Human formats of byte counts, durations, clock times and compact numbers, shared by the
// template filters and the value sources.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace vantorel::data {

// "512 B", "1.5 KB", "150 MB"; TB is the largest unit.
std::string HumanBytes(double x);
// "45s", "2m 5s", "1h 0m", "1d 2h".
std::string HumanDuration(double seconds);
// "59m" below an hour, else HumanDuration.
std::string HumanMinutes(double seconds);
// Token layout: YYYY YY MMMM MMM MM dddd ddd DD HH hh mm ss A a, then D H M h; other bytes as is.
std::string FormatTime(const std::tm& t, std::string_view layout);
// "950", "1.2k", "12k", "1.5M", "2G".
std::string SI(double x);

// The local time of a Unix second, clamped to years 1 … 9999 so any number converts.
std::tm LocalTime(int64_t unix_seconds);
std::tm LocalTime(base::WallTime t);

}  // namespace vantorel::data
