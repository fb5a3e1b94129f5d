// The forecast service's answer turned into "weather." values, and the small tables the weather
// screen shares: icon keys, UV bands and compass points.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "data/value.h"
#include "data/weather.h"

namespace vantorel::data {

// Every weather value of one answer; the decoder's error when the body does not decode.
// now is the time of the fetch; units and city come from cfg.
base::Result<Batch> ParseForecast(std::string_view body, const WeatherConfig& cfg,
                                  base::WallTime now);

// One of "sunrise", "sunset", "clear-day", "clear-night", "partly-day", "partly-night",
// "cloudy", "fog", "drizzle", "rain", "snow", "showers", "storm".
std::string WeatherIcon(int64_t code, bool day, std::optional<base::WallTime> at,
                        std::optional<base::WallTime> sunrise,
                        std::optional<base::WallTime> sunset);

struct UVBand {
  std::string level;  // "LOW" … "EXTREME"
  std::string color;  // "#34D399" …
};
UVBand UVLevel(double uv);

// One of the 16 points "N", "NNE", … "NNW".
std::string Compass(double degrees);

// The conditions text of a weather code ("Weather code 4" for codes outside the table).
std::string WeatherDesc(int64_t code);

}  // namespace vantorel::data
