/*
 * Converts weather settings to and from a JSON record. ToJSON writes every field.
 * WeatherConfigFromJSON reads each key over what the output struct already holds.
 */
#include "data/weather_config.h"

namespace vantorel::data {
namespace json = base::json;

json::Value WeatherConfig::ToJSON() const {
  json::RecordBuilder b;
  b.Add("enabled", enabled).Add("city", city).Add("lat", lat).Add("lon", lon).Add("units", units);
  return b.Done();
}

base::Status WeatherConfigFromJSON(const json::Value& v, const std::string& path,
                                   WeatherConfig& out) {
  // Each failed Get is recorded in f, and f.Status() reports it under the given path, so a wrong
  // type at "lat" shows up as "weather.lat".
  json::Fields f(v, path);
  f.Get("enabled", out.enabled)
      .Get("city", out.city)
      .Get("lat", out.lat)
      .Get("lon", out.lon)
      .Get("units", out.units);
  return f.Status();
}

}  // namespace vantorel::data
