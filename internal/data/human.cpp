/*
 * Turns raw numbers and times into short display text: byte counts scaled by 1024, second counts
 * split into days, hours, minutes and seconds, compact decimal suffixes, and a token-based layout
 * over a std::tm. LocalTime produces the std::tm that FormatTime reads, and it clamps the input
 * second first. The helpers share no state. Fixed-point text comes from base::FormatFixed, and
 * doubles become whole seconds through base::SafeInt.
 */
#include "data/human.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include <fmt/core.h>

#include "base/text.h"

namespace vantorel::data {

std::string HumanBytes(double x) {
  static constexpr std::array<const char*, 5> units = {"B", "KB", "MB", "GB", "TB"};
  size_t u = 0;
  // Divides until the value is below 1024 or the unit is TB, so 1536 becomes 1.5 in KB and
  // anything past TB stays in TB, as in "1024 TB".
  while (std::fabs(x) >= 1024 && u + 1 < units.size()) {
    x /= 1024;
    ++u;
  }
  // Plain bytes and values of 100 or more get no decimals. The test is made before rounding, so
  // 99.95 KB keeps one decimal and prints "100.0 KB".
  const int decimals = (u == 0 || !(x < 100)) ? 0 : 1;
  return base::FormatFixed(x, decimals) + " " + units[u];
}

std::string HumanDuration(double seconds) {
  const int64_t s = base::SafeInt(seconds);
  // Integer division truncates: 93780 gives 1 day with 7380 left, which is 2 hours, so "1d 2h". In
  // a negative count every part is zero or below, so it falls to the bare seconds form, as in
  // "-125s".
  const int64_t d = s / 86400;
  const int64_t h = (s % 86400) / 3600;
  const int64_t m = (s % 3600) / 60;
  if (d > 0) return fmt::format("{}d {}h", d, h);
  if (h > 0) return fmt::format("{}h {}m", h, m);
  if (m > 0) return fmt::format("{}m {}s", m, s % 60);
  return fmt::format("{}s", s);
}

std::string HumanMinutes(double seconds) {
  const int64_t s = base::SafeInt(seconds);
  // Below an hour only whole minutes show, truncated: 3599 gives "59m" and 59 gives "0m".
  if (s >= 3600) return HumanDuration(seconds);
  return fmt::format("{}m", s / 60);
}

namespace {

constexpr std::array<std::string_view, 12> kMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                              "Thursday", "Friday", "Saturday"};

// Maps 0 to 12 and 13 to 1.
int hour12(int h) {
  int r = h % 12;
  return r == 0 ? 12 : r;
}

// Turns "2.0" into "2", so whole results lose the decimal.
std::string dropPointZero(std::string s) {
  if (s.size() >= 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

}  // namespace

std::string FormatTime(const std::tm& t, std::string_view layout) {
  // Tried in this order at each position; the longer spellings come first.
  static constexpr std::array<std::string_view, 18> kTokens = {
      "YYYY", "YY", "MMMM", "MMM", "MM", "dddd", "ddd", "DD", "HH",
      "hh",   "mm", "ss",   "A",   "a",  "D",    "H",   "M",  "h"};
  const int year = t.tm_year + 1900;
  // The clamp keeps an out-of-range month or weekday from indexing past the name tables.
  const int mon = std::clamp(t.tm_mon, 0, 11);
  const std::string_view month = kMonths[static_cast<size_t>(mon)];
  const std::string_view day = kDays[static_cast<size_t>(std::clamp(t.tm_wday, 0, 6))];
  std::string out;
  out.reserve(layout.size() + 16);
  size_t i = 0;
  while (i < layout.size()) {
    size_t k = 0;
    while (k < kTokens.size() && layout.substr(i, kTokens[k].size()) != kTokens[k]) ++k;
    if (k == kTokens.size()) {
      // A byte that starts no token is copied as is, so "YYY" gives "26Y" and multibyte UTF-8
      // passes through one byte at a time.
      out.push_back(layout[i++]);
      continue;
    }
    i += kTokens[k].size();
    switch (k) {
      case 0: out += fmt::format("{:04d}", year); break;
      // Keeps the two digits non-negative for years below 0.
      case 1: out += fmt::format("{:02d}", ((year % 100) + 100) % 100); break;
      case 2: out += month; break;
      case 3: out += month.substr(0, 3); break;
      case 4: out += fmt::format("{:02d}", mon + 1); break;
      case 5: out += day; break;
      case 6: out += day.substr(0, 3); break;
      case 7: out += fmt::format("{:02d}", t.tm_mday); break;
      case 8: out += fmt::format("{:02d}", t.tm_hour); break;
      case 9: out += fmt::format("{:02d}", hour12(t.tm_hour)); break;
      case 10: out += fmt::format("{:02d}", t.tm_min); break;
      case 11: out += fmt::format("{:02d}", t.tm_sec); break;
      case 12: out += t.tm_hour < 12 ? "AM" : "PM"; break;
      case 13: out += t.tm_hour < 12 ? "am" : "pm"; break;
      case 14: out += std::to_string(t.tm_mday); break;
      case 15: out += std::to_string(t.tm_hour); break;
      case 16: out += std::to_string(mon + 1); break;
      // Index 17, the single "h".
      default: out += std::to_string(hour12(t.tm_hour)); break;
    }
  }
  return out;
}

std::string SI(double x) {
  const double a = std::fabs(x);
  if (a >= 1e9) return dropPointZero(base::FormatFixed(x / 1e9, 1)) + "G";
  if (a >= 1e6) return dropPointZero(base::FormatFixed(x / 1e6, 1)) + "M";
  // From 10k to just under 1M no decimals show: 12345 gives "12k" and 999999 gives "1000k".
  if (a >= 1e4) return base::FormatFixed(x / 1000, 0) + "k";
  // 9960 gives "10.0", which is trimmed to "10k".
  if (a >= 1e3) return dropPointZero(base::FormatFixed(x / 1000, 1)) + "k";
  return base::FormatFixed(x, 0);
}

std::tm LocalTime(int64_t unix_seconds) {
  // 0001-01-01T00:00:00Z … 9999-12-31T23:59:59Z, with a day's margin for the zone offset.
  constexpr int64_t kMin = -62135596800 + 86400;
  constexpr int64_t kMax = 253402300799 - 86400;
  // With the clamp, the int64 extremes come out as years 9999 and 1 in UTC.
  const std::time_t t = static_cast<std::time_t>(std::clamp(unix_seconds, kMin, kMax));
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

std::tm LocalTime(base::WallTime t) {
  return LocalTime(base::UnixSeconds(t));
}

}  // namespace vantorel::data
