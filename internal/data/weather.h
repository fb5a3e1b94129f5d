// The weather of one place, fetched from the forecast service and kept under "weather." keys;
// and the city search that lets the user pick the place.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/http_client.h"
#include "base/json.h"
#include "data/store.h"

namespace vantorel::data {

// A place's name as the screens show it (a city, a country, a region), whatever the settings
// or the look-up service hold: cut where they are read.
inline constexpr size_t kMaxPlaceName = 200;

// The settings' "weather" member.
struct WeatherConfig {
  bool enabled = false;
  std::string city;  // only shown, never sent
  double lat = 0;
  double lon = 0;
  std::string units = "metric";  // exactly "imperial" switches units

  bool operator==(const WeatherConfig&) const = default;
  base::json::Value ToJSON() const;
};

base::Status WeatherConfigFromJSON(const base::json::Value& v, const std::string& path,
                                   WeatherConfig& out);

// One city found by Geocode.
struct GeoResult {
  std::string Name;
  std::string Country;
  std::string Admin;  // the region
  double Lat = 0;
  double Lon = 0;

  bool operator==(const GeoResult&) const = default;
  // {"name","country","admin1","latitude","longitude"}
  base::json::Value ToJSON() const;
};

// Where the two services live; tests point them at 127.0.0.1.
struct WeatherServices {
  std::string forecast = "https://api.open-meteo.com";
  std::string geocode = "https://geocoding-api.open-meteo.com";
};

class Weather {
 public:
  // Prefer NewWeather, which also describes the keys.
  Weather(Store& store, WeatherConfig cfg, WeatherServices services = {},
          base::Clock& clock = base::SystemClock());
  Weather(const Weather&) = delete;
  Weather& operator=(const Weather&) = delete;

  // Replaces the settings and asks for a refresh at once; never blocks.
  void Configure(WeatherConfig cfg);
  // Where the forecast and the city search are asked.
  const WeatherServices& Services() const { return services_; }
  // Fetches every 10 minutes, 2 minutes after a failure, at once after Configure; nothing while
  // disabled or at 0, 0. Returns when ctx is cancelled.
  void Run(const base::Context& ctx);
  // One forecast request, parse and publication.
  base::Status fetch(const base::Context& ctx, const WeatherConfig& cfg);

 private:
  Store& store_;
  base::Clock& clock_;
  const WeatherServices services_;
  const base::HttpClient client_;
  base::Wake kick_;
  std::mutex mu_;  // guards cfg_
  WeatherConfig cfg_;
};

// Describes the nine labelled weather keys and builds the object; starts nothing.
std::unique_ptr<Weather> NewWeather(Store& store, WeatherConfig cfg, WeatherServices services = {},
                                    base::Clock& clock = base::SystemClock());

// The forecast request's query keys and values.
std::map<std::string, std::string> weatherQuery(const WeatherConfig& cfg);

// One city search (at most 6 answers); an answer without results is an empty list.
base::Result<std::vector<GeoResult>> Geocode(const base::Context& ctx, std::string_view name,
                                             const WeatherServices& services = {});

}  // namespace vantorel::data
