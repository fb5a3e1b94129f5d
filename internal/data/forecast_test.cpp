/*
 * Checks ParseForecast and the shared tables against hand-written answers. utc builds UTC instants
 * from short texts and config builds a metric configuration. The fixture test compares every key
 * of one full answer in both directions through its JSON encoding, EdgeCases runs small answers
 * that each name keys which must appear and keys which must not, and DecodingErrors matches
 * fragments of error texts. The last two tests walk WeatherIcon's rules and the description, UV
 * and compass tables at their edges.
 */
#include "data/forecast.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vantorel::data {
namespace {

namespace json = base::json;
using namespace std::chrono;

// A UTC moment written as "2025-03-14T09:20".
base::WallTime utc(const char* s) {
  // Fails the test when fewer than five numbers are read; the result is UTC with no offset
  // applied.
  int y, mo, d, h, mi;
  EXPECT_EQ(std::sscanf(s, "%d-%d-%dT%d:%d", &y, &mo, &d, &h, &mi), 5) << s;
  const year_month_day ymd{year(y), month(mo), day(d)};
  return base::WallTime(sys_days(ymd)) + hours(h) + minutes(mi);
}

WeatherConfig config(const char* units = "metric") {
  WeatherConfig c;
  c.enabled = true;
  c.city = "Berlin";
  c.lat = 52.52;
  c.lon = 13.41;
  c.units = units;
  return c;
}

// The service's shape, by hand: offset +1 h, fetched at 10:20 local time.
constexpr const char* kFixture = R"({
  "latitude": 52.52, "longitude": 13.42, "utc_offset_seconds": 3600, "timezone": "Europe/Berlin",
  "current": {"time": "2025-03-14T10:15", "temperature_2m": 21.35, "apparent_temperature": -0.04,
    "relative_humidity_2m": 64, "weather_code": 2, "is_day": 1, "cloud_cover": 40,
    "pressure_msl": 1013.5, "wind_speed_10m": 12.5, "wind_direction_10m": 350,
    "wind_gusts_10m": 20.4, "uv_index": 2.5, "visibility": 24140, "dew_point_2m": -2.0,
    "precipitation": 0.2},
  "hourly": {
    "time": ["2025-03-14T09:00", "2025-03-14T10:00", "2025-03-14T11:00", "2025-03-14T12:00",
             "2025-03-14T13:00", "2025-03-14T14:00", "2025-03-14T15:00", "2025-03-14T16:00",
             "bad", "2025-03-15T01:00"],
    "temperature_2m": [8, 9.5, 10.5, 11, -0.5, 13, 14, 15],
    "precipitation_probability": [0, 5, null, 10, 20, 30, 40],
    "weather_code": [0, 1, 81, 3, 95, 2, 61, 3],
    "is_day": [1, 1, 0, 1, 1, 1, 1],
    "uv_index": [1, 3.5, 4, 4, null, 2, 0, 0, 9, 10]},
  "daily": {"time": ["2025-03-14", "2025-03-15"], "temperature_2m_max": [14.26, 15],
    "temperature_2m_min": [-2.36, 1], "precipitation_probability_max": [null, 30],
    "precipitation_sum": [1.25, 0], "sunrise": ["2025-03-14T06:42", "2025-03-15T06:40"],
    "sunset": ["2025-03-14T18:20", "2025-03-15T18:22"], "uv_index_max": [5.5, 4],
    "daylight_duration": [42120, 42300]}
})";

// At 09:20 UTC with offset 3600 the local time is 10:20, so 11:00 is the first slot after now and
// the slots are 11:00, 13:00, 15:00 and the "bad" entry, which shows "00:00" with no temperature
// and the default cloudy icon.
TEST(Forecast, FixtureGivesTheExactValues) {
  auto got = ParseForecast(kFixture, config(), utc("2025-03-14T09:20"));
  ASSERT_TRUE(got) << got.error().What();
  // Worked values: 21.35 → 21.4, 1013.5 → 1014 and 12.5 → 13 round halves away from zero, while
  // the formatted texts keep the half to even (12 km/h, 1.25 → 1.2); UV max 5.5 rounds to 6 and so
  // is HIGH; 42120 s of daylight is 702 minutes; h1's code 81 with is_day 0 shows rain; h2's -0.5
  // rounds to -1; the null day-0 probability leaves weather.rain out.
  const Batch want{
      {"weather.temp", 21.4},
      {"weather.feels", 0.0},
      {"weather.humidity", 64.0},
      {"weather.desc", "Partly cloudy"},
      {"weather.wind", "12 km/h"},  // "%.0f" rounds the half to even
      {"weather.city", "Berlin"},
      {"weather.error", ""},
      {"weather.code", 2.0},
      {"weather.is_day", true},
      {"weather.cloud", 40.0},
      {"weather.pressure", 1014.0},
      {"weather.wind_speed", 13.0},
      {"weather.wind_dir", 350.0},
      {"weather.wind_from", "N"},
      {"weather.gust", 20.0},
      {"weather.wind_unit", "km/h"},
      {"weather.uv", 3.0},
      {"weather.dew", -2.0},
      {"weather.precip_unit", "mm"},
      {"weather.updated", "10:20"},
      {"weather.visibility", "24 km"},
      {"weather.uv_level", "MODERATE"},
      {"weather.uv_color", "#FACC15"},
      {"weather.high", 14.3},
      {"weather.low", -2.4},
      {"weather.precip_sum", "1.2"},
      {"weather.uv_max", 6.0},
      {"weather.uv_max_color", "#FB923C"},
      {"weather.daylight", "11h 42m"},
      {"weather.sunrise", "06:42"},
      {"weather.sunrise_short", "6:42"},
      {"weather.sunset", "18:20"},
      {"weather.icon", "partly-day"},
      {"weather.uv_max_hour", "11AM"},
      {"weather.uv_max_time", "11:00"},
      {"weather.h1.time", "11:00"},
      {"weather.h1.temp", 11.0},
      {"weather.h1.icon", "rain"},
      {"weather.h2.time", "13:00"},
      {"weather.h2.temp", -1.0},
      {"weather.h2.rain", 20.0},
      {"weather.h2.icon", "storm"},
      {"weather.h3.time", "15:00"},
      {"weather.h3.temp", 14.0},
      {"weather.h3.rain", 40.0},
      {"weather.h3.icon", "rain"},
      {"weather.h4.time", "00:00"},
      {"weather.h4.icon", "cloudy"},
  };
  // Values are compared through their JSON encoding, and the second check keeps a number from
  // matching its own text.
  for (const auto& [k, v] : want) {
    auto it = got->find(k);
    if (it == got->end()) {
      ADD_FAILURE() << "missing " << k;
      continue;
    }
    EXPECT_EQ(json::Encode(it->second), json::Encode(v)) << k;
    EXPECT_EQ(it->second.type() == json::Type::String, v.type() == json::Type::String) << k;
  }
  // The reverse pass makes the expected set exact: any extra key fails.
  for (const auto& [k, v] : *got) EXPECT_TRUE(want.count(k)) << "unexpected " << k;

  auto imp = ParseForecast(kFixture, config("imperial"), utc("2025-03-14T09:20"));
  ASSERT_TRUE(imp);
  // Imperial differs only in labels, visibility (24140 / 1609.34 ≈ 15) and the two decimals of
  // precip_sum, which keep 1.25 whole.
  const std::pair<const char*, const char*> imperial[] = {{"weather.visibility", "15 mi"},
                                                          {"weather.wind", "12 mph"},
                                                          {"weather.wind_unit", "mph"},
                                                          {"weather.precip_unit", "in"},
                                                          {"weather.precip_sum", "1.25"}};
  for (const auto& [k, v] : imperial) EXPECT_EQ(imp->at(k).AsString(), v) << k;
  // Case matters: "Imperial" falls back to metric labels.
  auto capital = ParseForecast(kFixture, config("Imperial"), utc("2025-03-14T09:20"));
  EXPECT_EQ(capital->at("weather.wind_unit").AsString(), "km/h");
}

// One small answer per row: the keys named must come out with these texts or numbers.
TEST(Forecast, EdgeCases) {
  // want names keys with their exact values; absent names keys that must not appear.
  struct Case {
    const char* name;
    std::string body;
    const char* now;  // UTC; the rows use offset 0 unless the body says otherwise
    const char* units;
    std::vector<std::pair<std::string, json::Value>> want;
    std::vector<std::string> absent;
  };
  // Builds an "hourly" object of count whole-hour times from from_hour on the 14th, rolling into
  // the 15th past hour 23 (hour 25 is "2025-03-15T01:00"), with a UV of 0 for each; extra is
  // appended inside the object.
  auto hourly = [](int from_hour, int count, const char* extra = "") {
    std::string t, uv;
    for (int i = 0; i < count; ++i) {
      const int h = from_hour + i;
      char buf[32];
      std::snprintf(buf, sizeof buf, "\"2025-03-%02dT%02d:00\"", 14 + h / 24, h % 24);
      t += (i ? "," : "") + std::string(buf);
      uv += (i ? ",0" : "0");
    }
    return R"("hourly":{"time":[)" + t + R"(],"uv_index":[)" + uv + "]" + extra + "}";
  };
  // Traces: at 10:00 the 10:00 slot is not after now, so h1 is 11:00; at 22:30 with 24 entries
  // only index 23 is left; with offset -3600 the null UV at 12:00 is skipped and 13:00 and 14:00
  // tie at 7, the first winning, while the 15th's 9 is not today; with offset 36000 a 20:30 UTC
  // fetch is 06:30 on the 15th, so 07:00 is both h1 and the UV maximum.
  const Case cases[] = {
      {"temperatures",
       R"({"current":{"temperature_2m":-2.0,"apparent_temperature":-0.04,"dew_point_2m":21.35}})",
       "2025-03-14T09:20",
       "metric",
       {{"weather.temp", -2.0}, {"weather.feels", 0.0}, {"weather.dew", 21.4}},
       {}},
      {"visibility below 10 km",
       R"({"current":{"visibility":9000}})",
       "2025-03-14T09:20",
       "metric",
       {{"weather.visibility", "9.0 km"}},
       {}},
      {"visibility imperial",
       R"({"current":{"visibility":24140}})",
       "2025-03-14T09:20",
       "imperial",
       {{"weather.visibility", "15 mi"}},
       {}},
      {"no current: zeros and Clear",
       "{}",
       "2025-03-14T09:20",
       "metric",
       {{"weather.temp", 0.0},
        {"weather.desc", "Clear"},
        {"weather.code", 0.0},
        {"weather.is_day", false},
        {"weather.icon", "clear-night"},
        {"weather.visibility", "0.0 km"},
        {"weather.uv_level", "LOW"}},
       {"weather.high", "weather.sunrise", "weather.h1.time", "weather.uv_max_hour"}},
      {"unknown code",
       R"({"current":{"weather_code":4,"is_day":1}})",
       "2025-03-14T09:20",
       "metric",
       {{"weather.desc", "Weather code 4"}, {"weather.icon", "cloudy"}},
       {}},
      {"sunrise before ten",
       R"({"daily":{"time":["2025-03-14"],"sunrise":["2025-03-14T09:05"]}})",
       "2025-03-14T12:00",
       "metric",
       {{"weather.sunrise", "09:05"}, {"weather.sunrise_short", "9:05"}},
       {"weather.sunset"}},
      {"sunrise from ten",
       R"({"daily":{"time":["2025-03-14"],"sunrise":["2025-03-14T10:15"]}})",
       "2025-03-14T12:00",
       "metric",
       {{"weather.sunrise", "10:15"}, {"weather.sunrise_short", "10:15"}},
       {}},
      {"sunrise after midnight",
       R"({"daily":{"time":["2025-03-14"],"sunrise":["2025-03-14T00:30"]}})",
       "2025-03-14T12:00",
       "metric",
       {{"weather.sunrise", "00:30"}, {"weather.sunrise_short", "12:30"}},
       {}},
      {"sunrise that does not parse",
       R"({"daily":{"time":["2025-03-14"],"sunrise":["2025-02-30T06:00"],"sunset":["x"]}})",
       "2025-03-14T12:00",
       "metric",
       {},
       {"weather.sunrise", "weather.sunset"}},
      {"daily lists without time",
       R"({"daily":{"temperature_2m_max":[20]}})",
       "2025-03-14T12:00",
       "metric",
       {},
       {"weather.high"}},
      {"daily keys only where element 0 exists",
       R"({"daily":{"time":["2025-03-14"],"temperature_2m_max":[20],"uv_index_max":[],)"
       R"("precipitation_probability_max":[35]}})",
       "2025-03-14T12:00",
       "metric",
       {{"weather.high", 20.0}, {"weather.rain", 35.0}},
       {"weather.low", "weather.uv_max", "weather.uv_max_color", "weather.daylight"}},
      {"icon at sunrise",
       R"({"current":{"weather_code":2,"is_day":1},)"
       R"("daily":{"time":["2025-03-14"],"sunrise":["2025-03-14T06:00"]}})",
       "2025-03-14T06:30",
       "metric",
       {{"weather.icon", "sunrise"}},
       {}},
      {"now exactly on an hour",
       "{" + hourly(0, 24) + "}",
       "2025-03-14T10:00",
       "metric",
       {{"weather.h1.time", "11:00"},
        {"weather.h2.time", "13:00"},
        {"weather.h3.time", "15:00"},
        {"weather.h4.time", "17:00"},
        {"weather.h1.icon", "cloudy"}},
       {"weather.h1.temp", "weather.h1.rain"}},
      {"late evening",
       "{" + hourly(0, 48) + "}",
       "2025-03-14T22:30",
       "metric",
       {{"weather.h1.time", "23:00"},
        {"weather.h2.time", "01:00"},
        {"weather.h3.time", "03:00"},
        {"weather.h4.time", "05:00"}},
       {}},
      {"one entry after now",
       "{" + hourly(0, 24) + "}",
       "2025-03-14T22:30",
       "metric",
       {{"weather.h1.time", "23:00"}},
       {"weather.h2.time", "weather.h2.icon", "weather.h3.time", "weather.h4.time"}},
      {"nothing after now",
       "{" + hourly(0, 24) + "}",
       "2025-03-14T23:00",
       "metric",
       {},
       {"weather.h1.time"}},
      {"all UV zero",
       "{" + hourly(0, 24) + "}",
       "2025-03-14T09:00",
       "metric",
       {{"weather.uv_max_hour", "12AM"}, {"weather.uv_max_time", "00:00"}},
       {}},
      {"UV of today only, first highest wins",
       R"({"utc_offset_seconds":-3600,"hourly":{"time":["2025-03-14T12:00","2025-03-14T13:00",)"
       R"("2025-03-14T14:00","2025-03-15T12:00"],"uv_index":[null,7,7,9]}})",
       "2025-03-14T09:00",
       "metric",
       {{"weather.uv_max_hour", "1PM"},
        {"weather.uv_max_time", "13:00"},
        {"weather.h1.time", "12:00"}},
       {}},
      {"UV none today",
       R"({"hourly":{"time":["2025-03-15T12:00"],"uv_index":[3]}})",
       "2025-03-14T09:00",
       "metric",
       {},
       {"weather.uv_max_hour", "weather.uv_max_time"}},
      {"offset moves the day",
       R"({"utc_offset_seconds":36000,"hourly":{"time":["2025-03-15T06:00","2025-03-15T07:00"],)"
       R"("uv_index":[1,2]}})",
       "2025-03-14T20:30",
       "metric",
       {{"weather.updated", "06:30"}, {"weather.uv_max_hour", "7AM"}, {"weather.h1.time", "07:00"}},
       {}},
      {"huge values stay finite and defined",
       R"({"current":{"pressure_msl":1e300,"wind_gusts_10m":-1e300,"uv_index":1e300,)"
       R"("weather_code":9223372036854775807,"wind_direction_10m":1e300}})",
       "2025-03-14T09:00",
       "metric",
       {{"weather.pressure", 1e300},
        {"weather.gust", -1e300},
        {"weather.uv_level", "EXTREME"},
        {"weather.desc", "Weather code 9223372036854775807"},
        {"weather.icon", "storm"}},
       {}},
  };
  // Each row runs with its own units; only the named keys are checked, so other keys may come and
  // go.
  for (const auto& c : cases) {
    WeatherConfig cfg = config(c.units);
    auto got = ParseForecast(c.body, cfg, utc(c.now));
    // ASSERT stops the whole test at the first row that fails to parse, leaving later rows
    // unchecked.
    ASSERT_TRUE(got) << c.name << ": " << got.error().What();
    for (const auto& [k, v] : c.want) {
      auto it = got->find(k);
      if (it == got->end()) {
        ADD_FAILURE() << c.name << ": missing " << k;
        continue;
      }
      // Only the encoding is compared here, without the fixture test's check on string type.
      EXPECT_EQ(json::Encode(it->second), json::Encode(v)) << c.name << ": " << k;
    }
    for (const auto& k : c.absent) EXPECT_FALSE(got->count(k)) << c.name << ": " << k;
  }
}

// Each bad body must fail with an error whose text contains the fragment; the fragments carry the
// path of the failing element, such as "hourly.weather_code[1]", and 2.5 or 1.0 where an integer
// is expected both fail.
TEST(Forecast, DecodingErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "unexpected end of JSON input"},
      {"<html>", "invalid character '<'"},
      {R"({"current":{"weather_code":2.5}})", "current.weather_code: expected an integer"},
      {R"({"current":{"is_day":1.0}})", "current.is_day: expected an integer"},
      {R"({"utc_offset_seconds":3600.5})", "utc_offset_seconds: expected an integer"},
      {R"({"utc_offset_seconds":93601})", "utc_offset_seconds: offset 93601 is out of range"},
      {R"({"utc_offset_seconds":-93601})", "utc_offset_seconds: offset -93601 is out of range"},
      {R"({"hourly":{"weather_code":[1,2.5]}})", "hourly.weather_code[1]: expected an integer"},
      {R"({"hourly":{"time":[1]}})", "hourly.time[0]: expected a string"},
      {R"({"daily":{"temperature_2m_max":"hot"}})", "daily.temperature_2m_max: expected an array"},
      {R"({"current":[]})", "current: expected an object"},
      {"[]", "expected an object"},
      {R"({"a":1} x)", "invalid character 'x' after top-level value"},
  };
  for (const auto& [in, want] : cases) {
    auto got = ParseForecast(in, config(), utc("2025-03-14T09:20"));
    ASSERT_FALSE(got) << in;
    // A substring match, so the error may carry more text around the fragment.
    EXPECT_NE(got.error().What().find(want), std::string::npos)
        << in << " → " << got.error().What();
  }
  // Offsets up to 26 h are fine; nulls inside whole-number lists read as zero.
  auto edge = ParseForecast(
      R"({"utc_offset_seconds":93600,"hourly":{"time":["2025-03-15T12:00"],"weather_code":[null]}})",
      config(), utc("2025-03-14T09:20"));
  ASSERT_TRUE(edge) << edge.error().What();
  // 26 h is the largest offset accepted: 09:20 UTC plus 93600 s is 11:20 the next day.
  EXPECT_EQ(edge->at("weather.updated").AsString(), "11:20");
  // The null code reads as 0 and the missing is_day list as day; the slot, 12:00 local or 10:00
  // UTC, is after now, so it shows clear-day.
  EXPECT_EQ(edge->at("weather.h1.icon").AsString(), "clear-day");
}

// Sunrise at 06:00 and sunset at 18:00 UTC; the rows probe the 40-minute window from both sides
// (06:40 in, 06:41 out, 05:20 in), code 3 ignoring it, -1 counting as clear, and the gaps 4, 58
// and 90 falling to cloudy.
TEST(WeatherIcon, Rules) {
  const auto sunrise = utc("2025-03-14T06:00");
  const auto sunset = utc("2025-03-14T18:00");
  struct Case {
    int64_t code;
    bool day;
    const char* at;
    const char* want;
  };
  const Case cases[] = {
      {2, true, "2025-03-14T06:30", "sunrise"},      {2, true, "2025-03-14T06:41", "partly-day"},
      {2, true, "2025-03-14T06:40", "sunrise"},      {0, true, "2025-03-14T05:20", "sunrise"},
      {3, true, "2025-03-14T06:05", "cloudy"},       {1, false, "2025-03-14T18:40", "sunset"},
      {1, false, "2025-03-14T18:41", "clear-night"}, {0, true, "2025-03-14T12:00", "clear-day"},
      {-1, true, "2025-03-14T12:00", "clear-day"},   {2, false, "2025-03-14T23:00", "partly-night"},
      {45, true, "2025-03-14T12:00", "fog"},         {48, true, "2025-03-14T12:00", "fog"},
      {51, true, "2025-03-14T12:00", "drizzle"},     {57, true, "2025-03-14T12:00", "drizzle"},
      {61, true, "2025-03-14T12:00", "rain"},        {67, true, "2025-03-14T12:00", "rain"},
      {71, true, "2025-03-14T12:00", "snow"},        {77, true, "2025-03-14T12:00", "snow"},
      {85, true, "2025-03-14T12:00", "snow"},        {86, true, "2025-03-14T12:00", "snow"},
      {81, false, "2025-03-14T12:00", "rain"},       {81, true, "2025-03-14T12:00", "showers"},
      {80, true, "2025-03-14T06:00", "showers"},     {90, true, "2025-03-14T12:00", "cloudy"},
      {96, true, "2025-03-14T12:00", "storm"},       {4, true, "2025-03-14T12:00", "cloudy"},
      {58, true, "2025-03-14T12:00", "cloudy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WeatherIcon(c.code, c.day, utc(c.at), sunrise, sunset), c.want)
        << c.code << " " << c.at;
  }
  // Without sunrise and sunset, or without a time, the window never applies.
  EXPECT_EQ(WeatherIcon(2, true, utc("2025-03-14T06:00"), std::nullopt, std::nullopt),
            "partly-day");
  EXPECT_EQ(WeatherIcon(2, true, std::nullopt, sunrise, sunset), "partly-day");
}

TEST(WeatherTables, DescUVAndCompass) {
  const std::pair<int64_t, const char*> desc[] = {
      {0, "Clear"},
      {1, "Mostly clear"},
      {2, "Partly cloudy"},
      {3, "Overcast"},
      {45, "Fog"},
      {48, "Fog"},
      {51, "Light drizzle"},
      {53, "Drizzle"},
      {55, "Heavy drizzle"},
      {56, "Freezing drizzle"},
      {57, "Freezing drizzle"},
      {61, "Light rain"},
      {63, "Rain"},
      {65, "Heavy rain"},
      {66, "Freezing rain"},
      {67, "Freezing rain"},
      {71, "Light snow"},
      {73, "Snow"},
      {75, "Heavy snow"},
      {77, "Snow grains"},
      {80, "Showers"},
      {81, "Showers"},
      {82, "Heavy showers"},
      {85, "Snow showers"},
      {86, "Snow showers"},
      {95, "Thunderstorm"},
      {96, "Thunderstorm"},
      {99, "Thunderstorm"},
      {4, "Weather code 4"},
      {-3, "Weather code -3"},
      {98, "Weather code 98"},
  };
  for (const auto& [code, want] : desc) EXPECT_EQ(WeatherDesc(code), want) << code;

  struct UV {
    double uv;
    const char* level;
    const char* color;
  };
  // The rows sit on the rounding edges: 2.4 → 2 and 2.5 → 3, 7.49 → 7 and 7.5 → 8, 10.4 → 10 and
  // 10.6 → 11; -4 rounds into LOW.
  const UV uv[] = {
      {2.5, "MODERATE", "#FACC15"},   {2.4, "LOW", "#34D399"},  {10.6, "EXTREME", "#C084FC"},
      {10.4, "VERY HIGH", "#F87171"}, {5.5, "HIGH", "#FB923C"}, {7.49, "HIGH", "#FB923C"},
      {7.5, "VERY HIGH", "#F87171"},  {-4, "LOW", "#34D399"},   {0, "LOW", "#34D399"}};
  for (const auto& c : uv) {
    EXPECT_EQ(UVLevel(c.uv).level, c.level) << c.uv;
    EXPECT_EQ(UVLevel(c.uv).color, c.color) << c.uv;
  }

  // 11.25° is half a point and rounds up to NNE, 348.75° rounds to 16 and wraps to N, -12° folds
  // to 348° (NNW), 765° to 45° (NE), and -0.0 becomes 360 then 0, which is N.
  const std::pair<double, const char*> compass[] = {
      {350, "N"},      {11.25, "NNE"}, {-90, "W"},       {360, "N"},   {0, "N"},   {348.75, "N"},
      {191.25, "SSW"}, {-12, "NNW"},   {720 + 45, "NE"}, {1e300, "N"}, {180, "S"}, {-0.0, "N"}};
  for (const auto& [deg, want] : compass) EXPECT_EQ(Compass(deg), want) << deg;
}

}  // namespace
}  // namespace vantorel::data
