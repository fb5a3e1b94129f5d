// The thermal carousel of the details screen: one temperature sensor at a time, with its band,
// lowest and highest, a window of sensor lines and a note.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "data/value.h"

namespace vantorel::data {

// One temperature reading.
struct Sensor {
  std::string Name;
  double C = 0;  // degrees Celsius
  bool operator==(const Sensor&) const = default;
};

using TempMap = std::map<std::string, double, std::less<>>;

// The named sensors found through the resolver (CPU PACKAGE, CPU CORE, GPU CORE, MOTHERBOARD,
// SSD), then the zones, each strictly between 0 and 150 °C; a zone name counts once.
std::vector<Sensor> Sensors(const Resolver& r, const std::vector<Sensor>& zones);

// The twelve therm.* values for the time given; the resolver is read only for the note.
Batch ThermalTexts(const std::vector<Sensor>& sensors, const TempMap& lowest,
                   const TempMap& highest, const Resolver& r, base::WallTime now);

// therm.list when no sensor is found: what this platform needs for sensors (one file per OS).
std::string_view noSensorsList();

// The sensor window: up to `lines` lines around the sensor shown, marked with ">  ".
std::string sensorList(const std::vector<Sensor>& sensors, size_t current, size_t lines);

// The display name of a thermal zone: "ACPI " and the upper-cased rest once "\_TZ." and the
// surrounding backslashes, underscores, full stops and blanks are gone ("ACPI ZONE" when none).
std::string zoneName(std::string_view instance);

// The carousel's memory of the lowest and highest value per sensor name since start.
class thermals {
 public:
  Batch update(const Resolver& r, const std::vector<Sensor>& zones, base::WallTime now);
  const TempMap& lowest() const { return lo_; }
  const TempMap& highest() const { return hi_; }

 private:
  TempMap lo_, hi_;
};

}  // namespace vantorel::data
