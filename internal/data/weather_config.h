// The weather settings: the settings file's `weather` member.
#pragma once

#include <string>

#include "base/error.h"
#include "base/json.h"

namespace vantorel::data {

struct WeatherConfig {
  bool enabled = false;
  std::string city;  // shown only, never sent
  double lat = 0;
  double lon = 0;
  std::string units = "metric";  // "imperial" switches to Fahrenheit, mph and inches

  bool operator==(const WeatherConfig&) const = default;

  // {"enabled","city","lat","lon","units"}, every key written.
  base::json::Value ToJSON() const;
};

// Reads one record over out: absent and null keys keep what out holds.
base::Status WeatherConfigFromJSON(const base::json::Value& v, const std::string& path,
                                   WeatherConfig& out);

}  // namespace vantorel::data
