/*
 * Turns the forecast service's JSON answer into a flat Batch of "weather." keys, and holds the
 * lookup tables for conditions text, icons, UV bands and compass points. decode reads the body
 * into the private Forecast structs, reading nulls as defaults and failing on a wrong type or on
 * an offset past ±26 h. ParseForecast then formats the current conditions, adds today's daily
 * values only when the daily time list has an entry, and picks from the hourly lists today's
 * highest UV hour and up to four two-hourly slots after now. Every clock text comes from
 * converting between UTC instants and the answer's fixed utc_offset_seconds with parseLocal and
 * inZone.
 */
#include "data/forecast.h"

#include <fmt/core.h>

#include <chrono>
#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/json_outside.h"
#include "base/text.h"
#include "data/human.h"

namespace vantorel::data {
namespace json = base::json;
using namespace std::chrono;

namespace {

// The service's offsets stay within ±14 h; anything past a day is refused, so no time arithmetic
// can overflow.
constexpr int64_t kMaxOffset = 26 * 3600;

using Nums = std::vector<double>;
using OptNums = std::vector<std::optional<double>>;
using Ints = std::vector<int64_t>;
using Texts = std::vector<std::string>;

// Fields of the "current" object; with "current" missing every field stays zero, so code 0 reads
// as Clear and is_day 0 as night.
struct Current {
  double Temp = 0, Feels = 0, Humidity = 0;
  int64_t Code = 0, IsDay = 0;
  double Cloud = 0, Pressure = 0, Wind = 0, WindDir = 0, Gust = 0, UV = 0, Vis = 0, Dew = 0,
         Precip = 0;
};
// Parallel lists indexed by slot; the service's lists may be shorter than Time, so readers go
// through at().
struct Hourly {
  Texts Time;
  Nums Temp;
  OptNums Rain;
  Ints Code, IsDay;
  OptNums UV;
};
// Parallel lists with one entry per day; ParseForecast reads only index 0, as today.
struct Daily {
  Texts Time;
  Nums Max, Min;
  OptNums Rain;
  Nums Sum;
  Texts Sunrise, Sunset;
  Nums UVMax, Daylight;
};
struct Forecast {
  int64_t Offset = 0;
  Current Cur;
  Hourly Hour;
  Daily Day;
};

// Lists of the answer: null as a whole reads as empty; a null element reads as zero (or empty
// text) except in the lists where null means "no value".
template <class T, class Elem>
void list(json::Fields& f, std::string_view key, std::vector<T>& out, Elem&& elem) {
  // Elements collect in tmp and replace out only after the whole array decoded, so a failed
  // element leaves out untouched.
  std::vector<T> tmp;
  const json::Value* v = f.Raw(key);
  // An absent or null list leaves out as it was (empty), and nothing is read once f has already
  // failed.
  if (!f.ok() || v == nullptr || v->IsNull()) return;
  f.Array(key, [&](const json::Value& e, const std::string& path) -> base::Status {
    auto r = elem(e, path);
    // The element's error goes back through Array; the tests show it then carries the element's
    // path with its index, such as "hourly.weather_code[1]".
    if (!r) return base::Fail(r.error());
    tmp.push_back(std::move(*r));
    return base::Ok();
  });
  if (f.ok()) out = std::move(tmp);
}

// The four element readers share one rule: JSON null gives the type's empty value, a value of the
// wrong kind fails with the element's path, and only optNum keeps null apart from 0.
base::Result<double> num(const json::Value& e, const std::string& path) {
  if (e.IsNull()) return 0.0;
  if (!e.IsNumber()) return base::Fail(json::TypeError(path, e, "a number"));
  return e.AsDouble();
}
base::Result<std::optional<double>> optNum(const json::Value& e, const std::string& path) {
  if (e.IsNull()) return std::optional<double>();
  if (!e.IsNumber()) return base::Fail(json::TypeError(path, e, "a number"));
  return std::optional<double>(e.AsDouble());
}
base::Result<int64_t> whole(const json::Value& e, const std::string& path) {
  if (e.IsNull()) return int64_t{0};
  // As the decoder reads whole numbers: a fraction (even 3.0) or an out-of-range value fails.
  if (!e.IsInt()) return base::Fail(json::TypeError(path, e, "an integer"));
  return e.AsInt();
}
base::Result<std::string> text(const json::Value& e, const std::string& path) {
  if (e.IsNull()) return std::string();
  if (!e.IsString()) return base::Fail(json::TypeError(path, e, "a string"));
  return e.AsString();
}

// Errors are gathered in f and checked once after all three sections, so a wrong type anywhere
// fails the whole answer; the offset range is checked only after decoding succeeded.
base::Result<Forecast> decode(std::string_view body) {
  auto doc = json::ParseOutside(body);
  if (!doc) return base::Fail(doc.error());
  Forecast fc;
  json::Fields f(*doc);
  f.Get("utc_offset_seconds", fc.Offset);
  f.Object("current", [&](json::Fields& c) {
    Current& x = fc.Cur;
    c.Get("temperature_2m", x.Temp)
        .Get("apparent_temperature", x.Feels)
        .Get("relative_humidity_2m", x.Humidity)
        .Get("weather_code", x.Code)
        .Get("is_day", x.IsDay)
        .Get("cloud_cover", x.Cloud)
        .Get("pressure_msl", x.Pressure)
        .Get("wind_speed_10m", x.Wind)
        .Get("wind_direction_10m", x.WindDir)
        .Get("wind_gusts_10m", x.Gust)
        .Get("uv_index", x.UV)
        .Get("visibility", x.Vis)
        .Get("dew_point_2m", x.Dew)
        .Get("precipitation", x.Precip);
  });
  f.Object("hourly", [&](json::Fields& h) {
    Hourly& x = fc.Hour;
    list(h, "time", x.Time, text);
    list(h, "temperature_2m", x.Temp, num);
    list(h, "precipitation_probability", x.Rain, optNum);
    list(h, "weather_code", x.Code, whole);
    list(h, "is_day", x.IsDay, whole);
    list(h, "uv_index", x.UV, optNum);
  });
  f.Object("daily", [&](json::Fields& d) {
    Daily& x = fc.Day;
    list(d, "time", x.Time, text);
    list(d, "temperature_2m_max", x.Max, num);
    list(d, "temperature_2m_min", x.Min, num);
    list(d, "precipitation_probability_max", x.Rain, optNum);
    list(d, "precipitation_sum", x.Sum, num);
    list(d, "sunrise", x.Sunrise, text);
    list(d, "sunset", x.Sunset, text);
    list(d, "uv_index_max", x.UVMax, num);
    list(d, "daylight_duration", x.Daylight, num);
  });
  if (!f.ok()) return base::Fail(f.Status().error());
  // 93600 (26 h) passes and 93601 fails, which keeps the local clocks of parseLocal and inZone
  // within about a day of UTC.
  if (fc.Offset > kMaxOffset || fc.Offset < -kMaxOffset) {
    return base::Fail(fmt::format("utc_offset_seconds: offset {} is out of range", fc.Offset),
                      base::ErrorKind::Invalid);
  }
  return fc;
}

// Halves away from zero, without any integer conversion; never -0.
double wholeRound(double x) { return std::round(x) + 0.0; }
// Adding 0.0 turns a result of -0.0 into 0.0, as wholeRound does.
double tenth(double x) { return round1(x) + 0.0; }

// Reads n ASCII digits from at as a non-negative number, or -1 if any is not a digit; the caller
// must make sure at + n fits in s, as parseLocal does by checking the length first.
int digits(std::string_view s, size_t at, size_t n) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// "2025-03-14T06:42" in the zone of offset seconds.
std::optional<base::WallTime> parseLocal(std::string_view s, int64_t offset) {
  // Exact shape only: 16 characters with the separators in place, so seconds or a zone suffix
  // fail.
  if (s.size() != 16 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':') {
    return std::nullopt;
  }
  const int y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2), h = digits(s, 11, 2),
            mi = digits(s, 14, 2);
  if (y < 0 || mo < 0 || d < 0 || h < 0 || h > 23 || mi < 0 || mi > 59) return std::nullopt;
  const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)),
                           day(static_cast<unsigned>(d))};
  // ok() refuses dates such as "2025-02-30" that the digit checks let through.
  if (!ymd.ok()) return std::nullopt;
  const seconds local = sys_days(ymd).time_since_epoch() + hours(h) + minutes(mi);
  // Local clock minus offset gives UTC: "2025-03-14T06:42" at offset 3600 is 05:42 UTC.
  return base::WallTime(duration_cast<base::WallTime::duration>(local - seconds(offset)));
}

struct LocalParts {
  int year = 0;
  unsigned month = 0, day = 0;
  int hour = 0, minute = 0;
};

// Inverse of parseLocal; flooring to days keeps times before the epoch on a proper date and time
// of day. Example: 09:20 UTC at offset 3600 gives 10:20 on the same date.
LocalParts inZone(base::WallTime t, int64_t offset) {
  const auto local = floor<seconds>(t.time_since_epoch()) + seconds(offset);
  const auto days_ = floor<days>(local);
  const year_month_day ymd{sys_days(days_)};
  const auto rest = local - days_;
  LocalParts p;
  p.year = static_cast<int>(ymd.year());
  p.month = static_cast<unsigned>(ymd.month());
  p.day = static_cast<unsigned>(ymd.day());
  p.hour = static_cast<int>(duration_cast<hours>(rest).count());
  p.minute = static_cast<int>(duration_cast<minutes>(rest % hours(1)).count());
  return p;
}

std::string clockTime(const LocalParts& p) { return fmt::format("{:02}:{:02}", p.hour, p.minute); }
// 0 and 12 both become 12 and 13 becomes 1; the AM/PM suffix is left to the caller.
int hour12(int h) { return h % 12 == 0 ? 12 : h % 12; }

// Built once on first use; only these keys have their own text.
const std::unordered_map<int64_t, std::string_view>& codeTable() {
  static const std::unordered_map<int64_t, std::string_view> table = {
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
  };
  return table;
}

template <class T>
const T* at(const std::vector<T>& v, size_t i) {
  // Bounds-checked access giving nullptr past the end, because lists in the answer can be shorter
  // than the time list.
  return i < v.size() ? &v[i] : nullptr;
}

}  // namespace

std::string WeatherDesc(int64_t code) {
  const auto& t = codeTable();
  if (auto it = t.find(code); it != t.end()) return std::string(it->second);
  return fmt::format("Weather code {}", code);
}

std::string WeatherIcon(int64_t code, bool day, std::optional<base::WallTime> at,
                        std::optional<base::WallTime> sunrise,
                        std::optional<base::WallTime> sunset) {
  // True when at lies within 40 minutes of edge on either side, the boundary included; an unknown
  // time or edge never counts.
  auto near = [&](const std::optional<base::WallTime>& edge) {
    if (!at || !edge) return false;
    const auto d = *at > *edge ? *at - *edge : *edge - *at;
    return d <= minutes(40);
  };
  // Only codes up to 2, negatives included, can show sunrise or sunset, and sunrise is tried
  // first.
  if (code <= 2 && near(sunrise)) return "sunrise";
  if (code <= 2 && near(sunset)) return "sunset";
  if (code <= 1) return day ? "clear-day" : "clear-night";
  if (code == 2) return day ? "partly-day" : "partly-night";
  if (code == 3) return "cloudy";
  if (code == 45 || code == 48) return "fog";
  if (code >= 51 && code <= 57) return "drizzle";
  if (code >= 61 && code <= 67) return "rain";
  if ((code >= 71 && code <= 77) || code == 85 || code == 86) return "snow";
  // At night showers use the rain icon.
  if (code >= 80 && code <= 82) return day ? "showers" : "rain";
  // Every code from 95 up is a storm, even ones outside the table; gaps such as 58 or 90 fall
  // through to cloudy.
  if (code >= 95) return "storm";
  return "cloudy";
}

UVBand UVLevel(double uv) {
  // Bands are chosen on the rounded index, halves away from zero: 2.5 → 3 is MODERATE, 7.49 → 7 is
  // HIGH.
  const double r = std::round(uv);
  if (r <= 2) return {"LOW", "#34D399"};
  if (r <= 5) return {"MODERATE", "#FACC15"};
  if (r <= 7) return {"HIGH", "#FB923C"};
  if (r <= 10) return {"VERY HIGH", "#F87171"};
  return {"EXTREME", "#C084FC"};
}

std::string Compass(double degrees) {
  static constexpr const char* kPoints[16] = {"N", "NNE", "NE", "ENE", "E", "ESE", "SE", "SSE",
                                              "S", "SSW", "SW", "WSW", "W", "WNW", "NW", "NNW"};
  if (!std::isfinite(degrees)) return kPoints[0];
  // The inner fmod keeps the sign, so -90 stays -90, adding 360 gives 270, and the outer fmod
  // folds 360 back to 0.
  const double a = std::fmod(std::fmod(degrees, 360.0) + 360.0, 360.0);  // 0 ≤ a < 360
  // Each point covers 22.5°; rounding puts 11.25 (0.5 → 1) in NNE, and % 16 maps 348.75 (15.5 →
  // 16) back to N.
  const auto i = static_cast<int>(std::round(a / 22.5)) % 16;
  return kPoints[i];
}

base::Result<Batch> ParseForecast(std::string_view body, const WeatherConfig& cfg,
                                  base::WallTime now) {
  auto decoded = decode(body);
  if (!decoded) return base::Fail(decoded.error());
  const Forecast& fc = *decoded;
  const Current& c = fc.Cur;
  // Exact, case-sensitive match, so "Imperial" counts as metric. Units only choose the labels, the
  // visibility conversion and decimals; temperatures and wind pass on as the service sent them.
  const bool imperial = cfg.units == "imperial";
  const std::string wind_unit = imperial ? "mph" : "km/h";
  const UVBand uv = UVLevel(c.UV);

  std::string vis;
  // Visibility is divided as metres: 24140 gives "15 mi", or whole kilometres from 10 km up ("24
  // km"), and one decimal below that ("9.0 km").
  if (imperial) {
    vis = base::FormatFixed(c.Vis / 1609.34, 0) + " mi";
  } else if (c.Vis >= 10000) {
    vis = base::FormatFixed(c.Vis / 1000, 0) + " km";
  } else {
    vis = base::FormatFixed(c.Vis / 1000, 1) + " km";
  }

  // These keys are set on every successful parse; the ones below are added only when their data is
  // there.
  Batch out{
      {"weather.temp", tenth(c.Temp)},
      {"weather.feels", tenth(c.Feels)},
      {"weather.humidity", c.Humidity},
      {"weather.desc", WeatherDesc(c.Code)},
      {"weather.wind", base::FormatFixed(c.Wind, 0) + " " + wind_unit},
      {"weather.city", cfg.city},
      {"weather.error", ""},
      {"weather.code", static_cast<double>(c.Code)},
      {"weather.is_day", c.IsDay == 1},
      {"weather.cloud", c.Cloud},
      {"weather.pressure", wholeRound(c.Pressure)},
      {"weather.wind_speed", wholeRound(c.Wind)},
      {"weather.wind_dir", c.WindDir},
      {"weather.wind_from", Compass(c.WindDir)},
      {"weather.gust", wholeRound(c.Gust)},
      {"weather.wind_unit", wind_unit},
      {"weather.uv", wholeRound(c.UV)},
      {"weather.dew", tenth(c.Dew)},
      {"weather.precip_unit", imperial ? "in" : "mm"},
      {"weather.updated", clockTime(inZone(now, fc.Offset))},
      {"weather.visibility", vis},
      {"weather.uv_level", uv.level},
      {"weather.uv_color", uv.color},
  };

  // Today.
  std::optional<base::WallTime> sunrise, sunset;
  const Daily& d = fc.Day;
  // Without a daily time list no daily key is set, even when other daily lists have values.
  if (!d.Time.empty()) {
    if (auto v = at(d.Max, 0)) out["weather.high"] = tenth(*v);
    if (auto v = at(d.Min, 0)) out["weather.low"] = tenth(*v);
    // A null probability leaves weather.rain out while 0 is kept, since the test is on the
    // optional having a value.
    if (auto v = at(d.Rain, 0); v && *v) out["weather.rain"] = **v;
    if (auto v = at(d.Sum, 0)) out["weather.precip_sum"] = base::FormatFixed(*v, imperial ? 2 : 1);
    if (auto v = at(d.UVMax, 0)) {
      out["weather.uv_max"] = wholeRound(*v);
      out["weather.uv_max_color"] = UVLevel(*v).color;
    }
    if (auto v = at(d.Daylight, 0)) out["weather.daylight"] = HumanMinutes(*v);
    if (auto v = at(d.Sunrise, 0)) {
      // sunrise stays empty when the text fails to parse, and WeatherIcon then ignores it.
      if ((sunrise = parseLocal(*v, fc.Offset))) {
        const LocalParts p = inZone(*sunrise, fc.Offset);
        out["weather.sunrise"] = clockTime(p);
        // Before 10:00 the short form drops the leading zero through hour12, so 09:05 gives "9:05"
        // and 00:30 gives "12:30".
        out["weather.sunrise_short"] =
            p.hour < 10 ? fmt::format("{}:{:02}", hour12(p.hour), p.minute) : clockTime(p);
      }
    }
    if (auto v = at(d.Sunset, 0)) {
      if ((sunset = parseLocal(*v, fc.Offset)))
        out["weather.sunset"] = clockTime(inZone(*sunset, fc.Offset));
    }
  }

  out["weather.icon"] = WeatherIcon(c.Code, c.IsDay == 1, now, sunrise, sunset);

  // The hour of today's highest UV index, and the first slot after now.
  const LocalParts today = inZone(now, fc.Offset);
  // Today's date in the answer's zone, matched as a text prefix of each hourly time; with offset
  // 36000 a fetch at 20:30 UTC on the 14th counts the 15th as today.
  const std::string date = fmt::format("{:04}-{:02}-{:02}", today.year, today.month, today.day);
  const Hourly& h = fc.Hour;
  std::optional<size_t> start;
  std::optional<size_t> best;
  std::vector<std::optional<base::WallTime>> times(h.Time.size());
  for (size_t i = 0; i < h.Time.size(); ++i) {
    times[i] = parseLocal(h.Time[i], fc.Offset);
    if (!times[i]) continue;
    // start is the first listed slot strictly after now, so a slot equal to now is passed over.
    if (!start && *times[i] > now) start = i;
    if (h.Time[i].compare(0, date.size(), date) != 0) continue;
    auto uv_i = at(h.UV, i);
    // A null UV is skipped but 0 counts, so a day of zeros still reports its first hour.
    if (uv_i == nullptr || !*uv_i) continue;
    // Strictly greater keeps the earliest of equal highs: in the fixture 4 at 11:00 wins over 4 at
    // 12:00.
    if (!best || **uv_i > *h.UV[*best]) best = i;
  }
  if (best) {
    const LocalParts p = inZone(*times[*best], fc.Offset);
    // Hour 13 gives "1PM", hour 0 gives "12AM".
    out["weather.uv_max_hour"] = fmt::format("{}{}", hour12(p.hour), p.hour < 12 ? "AM" : "PM");
    out["weather.uv_max_time"] = clockTime(p);
  }

  if (start) {
    for (size_t n = 1; n <= 4; ++n) {
      // Slots start, start+2, start+4 and start+6, every second hour; the loop stops at the end of
      // the time list, so fewer than four may appear.
      const size_t i = *start + 2 * (n - 1);
      if (i >= h.Time.size()) break;
      const std::string prefix = fmt::format("weather.h{}.", n);
      // An unparsed time still fills the slot, showing "00:00".
      out[prefix + "time"] = times[i] ? clockTime(inZone(*times[i], fc.Offset)) : "00:00";
      if (auto v = at(h.Temp, i)) out[prefix + "temp"] = wholeRound(*v);
      if (auto v = at(h.Rain, i); v && *v) out[prefix + "rain"] = **v;
      // A missing code reads as 3 (cloudy) and a missing is_day as day.
      const int64_t code = at(h.Code, i) ? h.Code[i] : 3;
      const bool day = at(h.IsDay, i) ? h.IsDay[i] == 1 : true;
      out[prefix + "icon"] = WeatherIcon(code, day, times[i], sunrise, sunset);
    }
  }
  return out;
}

}  // namespace vantorel::data
