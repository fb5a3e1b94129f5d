/*
 * Fetches the forecast for the configured place, publishes it as a batch under source "weather",
 * and searches places by name. Weather::Run loops on a copy of the settings taken under mu_ and
 * calls fetch. fetch builds the URL from weatherQuery, sends it with client_ and hands the body to
 * ParseForecast; Run then sleeps on kick_, so Configure can end the wait early. Geocode needs no
 * Weather object: it builds its own client per call and reads the results array into GeoResult
 * values.
 */
#include "data/weather.h"

#include <chrono>
#include <utility>

#include "base/json_outside.h"
#include "base/text.h"
#include "data/forecast.h"
#include "data/key_desc.h"

namespace vantorel::data {
namespace json = base::json;
using namespace std::chrono_literals;

namespace {

// One mebibyte caps each answer body, for the forecast and the city search alike.
constexpr size_t kMaxAnswer = 1u << 20;

// Key, label and unit of the nine keys that NewWeather hands to describeKeys.
constexpr KeyDesc kWeatherKeys[] = {
    {"weather.temp", "Temperature", "°"},     {"weather.feels", "Feels like", "°"},
    {"weather.desc", "Conditions", ""},       {"weather.high", "Today's high", "°"},
    {"weather.low", "Today's low", "°"},      {"weather.wind", "Wind", ""},
    {"weather.humidity", "Humidity", "%"},    {"weather.rain", "Rain chance today", "%"},
    {"weather.city", "Weather location", ""},
};

// Built once per Weather and kept in client_, with 15 s per request.
base::HttpOptions forecastClient() {
  base::HttpOptions o;
  o.timeout = 15s;
  o.max_body = kMaxAnswer;
  o.body_only_on_200 = true;
  return o;
}

}  // namespace

json::Value WeatherConfig::ToJSON() const {
  return json::Record(
      {{"enabled", enabled}, {"city", city}, {"lat", lat}, {"lon", lon}, {"units", units}});
}

base::Status WeatherConfigFromJSON(const json::Value& v, const std::string& path,
                                   WeatherConfig& out) {
  json::Fields f(v, path);
  // All five fields are read through f, which reports the result through Status below.
  f.Get("enabled", out.enabled)
      .Get("city", out.city)
      .Get("lat", out.lat)
      .Get("lon", out.lon)
      .Get("units", out.units);
  // The city is cut whatever the status, so no over-long name stays in out.
  base::CutUTF8InPlace(out.city, kMaxPlaceName);
  return f.Status();
}

json::Value GeoResult::ToJSON() const {
  return json::Record({{"name", Name},
                       {"country", Country},
                       {"admin1", Admin},
                       {"latitude", Lat},
                       {"longitude", Lon}});
}

Weather::Weather(Store& store, WeatherConfig cfg, WeatherServices services, base::Clock& clock)
    : store_(store),
      clock_(clock),
      services_(std::move(services)),
      client_(forecastClient()),
      cfg_(std::move(cfg)) {}

std::unique_ptr<Weather> NewWeather(Store& store, WeatherConfig cfg, WeatherServices services,
                                    base::Clock& clock) {
  describeKeys(store, kWeatherKeys);
  return std::make_unique<Weather>(store, std::move(cfg), std::move(services), clock);
}

void Weather::Configure(WeatherConfig cfg) {
  {
    std::lock_guard lk(mu_);
    cfg_ = std::move(cfg);
  }
  kick_.Send();  // a pending token absorbs further calls: one refresh for a burst
}

void Weather::Run(const base::Context& ctx) {
  for (;;) {
    WeatherConfig cfg;
    {
      std::lock_guard lk(mu_);
      // A copy, so Configure can replace cfg_ during a slow fetch without the lock being held
      // across the network call.
      cfg = cfg_;
    }
    base::Duration delay = 10min;
    // 0, 0 counts as no place chosen; a disabled or unset config only waits for the ten minutes or
    // a kick.
    if (cfg.enabled && (cfg.lat != 0 || cfg.lon != 0)) {
      auto st = fetch(ctx, cfg);
      if (ctx.Cancelled()) return;  // a fetch cut short by shutdown is no failure to show
      if (!st) {
        // After a failure the error is published and the next try comes after 2 minutes instead of
        // 10.
        store_.SetMany("weather", Batch{{"weather.error", st.error().What()}});
        delay = 2min;
      }
    }
    // A kick from Configure ends the sleep early, so new settings are fetched at once.
    if (clock_.Sleep(ctx, delay, &kick_) == base::WaitResult::Cancelled) return;
  }
}

base::Status Weather::fetch(const base::Context& ctx, const WeatherConfig& cfg) {
  const std::string url =
      services_.forecast + "/v1/forecast?" + base::FormEncode(weatherQuery(cfg));
  auto resp = client_.Get(ctx, url);
  if (!resp) return base::Fail(resp.error());
  // A non-200 answer fails with its status text, and the body is not parsed.
  if (resp->status != 200) {
    return base::Fail("weather service answered " + resp->status_text);
  }
  auto values = ParseForecast(resp->body, cfg, clock_.Now());
  if (!values) return base::Fail(values.error());
  // Only a fully parsed forecast reaches the store; after any earlier failure the previous weather
  // values stay.
  store_.SetMany("weather", *values);
  return base::Ok();
}

std::map<std::string, std::string> weatherQuery(const WeatherConfig& cfg) {
  // Coordinates go out with four decimals, so 51.5 is sent as "51.5000"; the timezone and the two
  // forecast days are fixed.
  std::map<std::string, std::string> q{
      {"latitude", base::FormatFixed(cfg.lat, 4)},
      {"longitude", base::FormatFixed(cfg.lon, 4)},
      {"current",
       "temperature_2m,apparent_temperature,relative_humidity_2m,weather_code,is_day,cloud_cover,"
       "pressure_msl,wind_speed_10m,wind_direction_10m,wind_gusts_10m,uv_index,visibility,"
       "dew_point_2m,precipitation"},
      {"hourly", "temperature_2m,precipitation_probability,weather_code,is_day,uv_index"},
      {"daily",
       "temperature_2m_max,temperature_2m_min,precipitation_probability_max,precipitation_sum,"
       "sunrise,sunset,uv_index_max,daylight_duration"},
      {"timezone", "auto"},
      {"forecast_days", "2"},
  };
  // Any other units text, including an empty one, leaves these three keys out of the query.
  if (cfg.units == "imperial") {
    q["temperature_unit"] = "fahrenheit";
    q["wind_speed_unit"] = "mph";
    q["precipitation_unit"] = "inch";
  }
  return q;
}

base::Result<std::vector<GeoResult>> Geocode(const base::Context& ctx, std::string_view name,
                                             const WeatherServices& services) {
  // count 6 limits the search to six answers.
  const std::map<std::string, std::string> q{
      {"name", std::string(name)}, {"count", "6"}, {"language", "en"}, {"format", "json"}};
  base::HttpOptions o;
  o.timeout = 10s;
  o.max_body = kMaxAnswer;
  // A fresh client per search, with a 10 s timeout, separate from the forecast client.
  const base::HttpClient client(o);
  auto resp = client.Get(ctx, services.geocode + "/v1/search?" + base::FormEncode(q));
  if (!resp) return base::Fail(resp.error());
  // The status is not looked at: the body decides.
  json::ParseOptions po;
  // Trailing content after the JSON document is allowed.
  po.allow_trailing = true;
  auto doc = json::ParseOutside(resp->body, po);
  if (!doc) return base::Fail(doc.error());
  std::vector<GeoResult> out;
  json::Fields f(*doc);
  // Each element is read into a GeoResult; a field error returns from the callback and surfaces
  // through f below.
  f.Array("results", [&](const json::Value& e, const std::string& path) -> base::Status {
    GeoResult g;
    json::Fields r(e, path);
    r.Get("name", g.Name)
        .Get("country", g.Country)
        .Get("admin1", g.Admin)
        .Get("latitude", g.Lat)
        .Get("longitude", g.Lon);
    if (!r.ok()) return r.Status();
    // Texts are cut only once all fields have been read without error.
    for (std::string* text : {&g.Name, &g.Country, &g.Admin})
      base::CutUTF8InPlace(*text, kMaxPlaceName);
    out.push_back(std::move(g));
    return base::Ok();
  });
  // Any element or field error fails the whole search; no partial list is returned.
  if (!f.ok()) return base::Fail(f.Status().error());
  return out;
}

}  // namespace vantorel::data
