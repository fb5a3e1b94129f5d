/*
 * Table-driven checks of the formatters, with each input paired with the exact text expected. The
 * rows sit at the boundaries where a unit, a rounding or a token choice changes. FormatTime runs
 * over a fixed Saturday built by moment. LocalTime is checked in UTC so the clamped years do not
 * depend on the machine's zone.
 */
#include "data/human.h"

#include <gtest/gtest.h>

#include "testutil/local_time.h"

namespace vantorel::data {
namespace {

// Months are 1-based here. The weekday is passed in because FormatTime reads tm_wday and nothing
// derives it from the date.
std::tm moment(int year, int mon, int day, int h, int m, int s, int wday) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  t.tm_wday = wday;
  return t;
}

TEST(HumanBytes, Cases) {
  const std::pair<double, std::string> cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048576, "1.0 MB"},
      {150.0 * 1048576, "150 MB"},
      {99.95 * 1024, "100.0 KB"},  // below 100 before rounding keeps one decimal
      {1024.0 * 1099511627776.0, "1024 TB"},
      {-1536, "-1.5 KB"},
  };
  // The input is streamed so a failing row names itself.
  for (const auto& [in, want] : cases) EXPECT_EQ(HumanBytes(in), want) << in;
}

// The 1e300 row shows that SafeInt clamps to the int64 range. The 45.9 row shows that fractions
// are dropped.
TEST(HumanDuration, Cases) {
  const std::pair<double, std::string> cases[] = {
      {0, "0s"},
      {45, "45s"},
      {45.9, "45s"},
      {125, "2m 5s"},
      {3600, "1h 0m"},
      {3725, "1h 2m"},
      {93780, "1d 2h"},
      {-125, "-125s"},
      {1e300, "106751991167300d 15h"},  // clamped to the 64-bit range
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(HumanDuration(in), want) << in;
}

TEST(HumanMinutes, Cases) {
  const std::pair<double, std::string> cases[] = {
      {59, "0m"}, {3599, "59m"}, {3600, "1h 0m"}, {90000, "1d 1h"}, {0, "0m"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(HumanMinutes(in), want) << in;
}

TEST(FormatTime, Tokens) {
  const std::tm sat = moment(2026, 3, 7, 9, 5, 4, 6);  // Saturday 7 March 2026 09:05:04
  // The single letters m, s, d and Y are not tokens, and "dd" matches no token either, so they
  // print as written.
  const std::pair<const char*, const char*> cases[] = {
      {"YYYY", "2026"},
      {"YY", "26"},
      {"MMMM", "March"},
      {"MMM", "Mar"},
      {"MM", "03"},
      {"dddd", "Saturday"},
      {"ddd", "Sat"},
      {"DD", "07"},
      {"HH", "09"},
      {"hh", "09"},
      {"mm", "05"},
      {"ss", "04"},
      {"A", "AM"},
      {"a", "am"},
      {"D", "7"},
      {"H", "9"},
      {"M", "3"},
      {"h", "9"},
      {"dddd D MMMM", "Saturday 7 March"},
      {"h:mm a", "9:05 am"},
      {"m s d Y", "m s d Y"},
      {"YYY", "26Y"},
      {"dd", "dd"},
      {"YYYY-MM-DD", "2026-03-07"},
      {"", ""},
      {"ü·HH", "ü·09"},
  };
  for (const auto& [layout, want] : cases) EXPECT_EQ(FormatTime(sat, layout), want) << layout;

  // Midnight and noon both print 12 in the 12-hour forms, and hour 21 prints 9 and 09.
  const std::pair<std::tm, const char*> hours[] = {
      {moment(2026, 11, 22, 0, 30, 0, 0), "12:30 12 AM"},
      {moment(2026, 11, 22, 12, 5, 0, 0), "12:05 12 PM"},
      {moment(2026, 11, 22, 21, 7, 45, 0), "9:07 09 PM"},
  };
  for (const auto& [t, want] : hours) EXPECT_EQ(FormatTime(t, "h:mm hh A"), want);
}

// 999.6 rounds to "1000" with no suffix, because the k branch tests the value before rounding.
TEST(SI, Cases) {
  const std::pair<double, std::string> cases[] = {
      {950, "950"},       {999.6, "1000"},  {1000, "1k"},   {1234, "1.2k"},    {9960, "10k"},
      {9999, "10k"},      {10000, "10k"},   {12345, "12k"}, {999999, "1000k"}, {1500000, "1.5M"},
      {2000000000, "2G"}, {-1500, "-1.5k"}, {0, "0"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(SI(in), want) << in;
}

TEST(LocalTime, ClampsFarMoments) {
  // Fixes the zone to UTC so that second 0 falls in 1970 on any machine.
  testutil::UseUTC();
  EXPECT_EQ(LocalTime(int64_t{0}).tm_year, 70);
  EXPECT_EQ(LocalTime(std::numeric_limits<int64_t>::max()).tm_year + 1900, 9999);
  EXPECT_EQ(LocalTime(std::numeric_limits<int64_t>::min()).tm_year + 1900, 1);
}

}  // namespace
}  // namespace vantorel::data
