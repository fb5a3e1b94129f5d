/*
 * Turns temperature readings into the therm.* display texts. Sensors merges readings from fixed
 * resolver keys with zone readings. thermals::update folds each reading into the per-name lowest
 * and highest values it keeps across calls, then passes them to ThermalTexts. ThermalTexts shows
 * one sensor at a time, moving to the next every three seconds of wall time, with a short list
 * around it.
 */
#include "data/thermal.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "base/text.h"
#include "base/unicode_case.h"

namespace vantorel::data {
namespace {

struct Named {
  const char* name;
  const char* key;
};
// Fixed display names for resolver keys, listed first and in this order.
constexpr Named kNamed[] = {
    {"CPU PACKAGE", "cpu.temp"},   {"CPU CORE", "cpu.core_temp"}, {"GPU CORE", "gpu.temp"},
    {"MOTHERBOARD", "board.temp"}, {"SSD", "disk.temp"},
};

// Readings at or below 0 and at or above 150 are dropped.
bool inRange(double c) { return c > 0 && c < 150; }

std::optional<double> number(const Resolver& r, std::string_view key) {
  auto v = r.Lookup(key);
  if (!v) return std::nullopt;
  return toFloat(*v);
}

std::string f0(double v) { return base::FormatFixed(v, 0); }

struct Band {
  const char* state;
  const char* color;
};
// Each band takes readings up to its bound: 44.9 is COOL and 45 is NORMAL; 85 and above is
// CRITICAL.
Band bandOf(double c) {
  if (c < 45) return {"COOL", "#22D3EE"};
  if (c < 60) return {"NORMAL", "#34D399"};
  if (c < 75) return {"WARM", "#FBBF24"};
  if (c < 85) return {"HOT", "#FB923C"};
  return {"CRITICAL", "#F87171"};
}

}  // namespace

// Zones are deduplicated by name, keeping the first. Only zone names are checked, so a zone named
// like a fixed sensor still appears twice.
std::vector<Sensor> Sensors(const Resolver& r, const std::vector<Sensor>& zones) {
  std::vector<Sensor> out;
  for (const auto& n : kNamed) {
    auto c = number(r, n.key);
    if (c && inRange(*c)) out.push_back({n.name, *c});
  }
  std::set<std::string, std::less<>> seen;
  for (const auto& z : zones) {
    if (!inRange(z.C) || seen.count(z.Name)) continue;
    seen.insert(z.Name);
    out.push_back(z);
  }
  return out;
}

Batch ThermalTexts(const std::vector<Sensor>& sensors, const TempMap& lowest,
                   const TempMap& highest, const Resolver& r, base::WallTime now) {
  Batch b;
  // With no sensors, every key still gets a value, so texts that use them render placeholders, not
  // "--" defaults.
  if (sensors.empty()) {
    b["therm.count"] = 0;
    b["therm.idx"] = 0;
    b["therm.name"] = "NO SENSORS";
    b["therm.value"] = "--";
    b["therm.state"] = "";
    b["therm.color"] = "#64748B";
    b["therm.frac"] = 0;
    b["therm.pct"] = 0;
    b["therm.lo"] = "--";
    b["therm.hi"] = "--";
    b["therm.list"] = std::string(noSensorsList());
    b["therm.note"] = "";
    return b;
  }
  const int64_t n = int64_t(sensors.size());
  const int64_t secs = base::UnixSeconds(now);
  // The index moves once every 3 seconds; the second "+ n, % n" keeps it non-negative when secs is
  // negative. For example, secs 10 with n 3: 10 / 3 is 3, and 3 % 3 is 0, the first sensor.
  const size_t idx = size_t(((secs / 3) % n + n) % n);
  const Sensor& s = sensors[idx];
  auto lo = lowest.find(s.Name);
  auto hi = highest.find(s.Name);
  // A name with no recorded extreme uses the current reading.
  const double low = lo != lowest.end() ? lo->second : s.C;
  const double high = hi != highest.end() ? hi->second : s.C;

  std::string note;
  if (s.Name == "GPU CORE") {
    if (auto v = number(r, "gpu.slowdown"); v && *v > 0) note = "slows down at " + f0(*v) + " C";
  } else if (s.Name == "CPU PACKAGE") {
    if (auto v = number(r, "cpu.tjmax"); v && *v > 0) {
      // With TjMax 100 and a reading of 72: "TjMax 100 C  (28 to go)".
      note = "TjMax " + f0(*v) + " C  (" + f0(*v - s.C) + " to go)";
    }
  }
  if (note.empty()) note = "low " + f0(low) + "   high " + f0(high);

  const Band band = bandOf(s.C);
  b["therm.count"] = double(n);
  b["therm.idx"] = double(idx + 1);
  b["therm.name"] = base::UpperText(s.Name);
  b["therm.value"] = f0(s.C);
  b["therm.state"] = band.state;
  b["therm.color"] = band.color;
  // 100 C is a full bar.
  b["therm.frac"] = std::clamp(s.C / 100, 0.0, 1.0);
  b["therm.pct"] = s.C;
  b["therm.lo"] = f0(low);
  b["therm.hi"] = f0(high);
  b["therm.list"] = sensorList(sensors, idx, 4);
  b["therm.note"] = note;
  return b;
}

std::string sensorList(const std::vector<Sensor>& sensors, size_t current, size_t lines) {
  size_t first = 0, count = sensors.size();
  if (sensors.size() > lines) {
    count = lines;
    const int64_t want = int64_t(current) - 2;
    first = size_t(std::clamp<int64_t>(want, 0, int64_t(sensors.size() - lines)));
  }
  std::string out;
  for (size_t i = first; i < first + count; ++i) {
    std::string name = base::UpperText(sensors[i].Name);
    name = base::ClipRunes(name, 17);
    if (!out.empty()) out += '\n';
    out += (i == current ? ">  " : "   ") + name + "  " + f0(sensors[i].C) + " C";
  }
  return out;
}

// For example, "\_TZ.CPU_" becomes "CPU", so the result is "ACPI CPU". A name of only trim
// characters gives "ACPI ZONE".
std::string zoneName(std::string_view instance) {
  std::string_view s = instance;
  if (s.substr(0, 5) == "\\_TZ.") s.remove_prefix(5);
  auto trim = [](char c) { return c == '\\' || c == '_' || c == '.' || c == ' '; };
  while (!s.empty() && trim(s.front())) s.remove_prefix(1);
  while (!s.empty() && trim(s.back())) s.remove_suffix(1);
  if (s.empty()) return "ACPI ZONE";
  return "ACPI " + base::UpperText(s);
}

// Lows take any smaller reading. Highs compare against 0 when a name is new, which every kept
// reading exceeds.
Batch thermals::update(const Resolver& r, const std::vector<Sensor>& zones, base::WallTime now) {
  const auto list = Sensors(r, zones);
  for (const auto& s : list) {
    auto lo = lo_.find(s.Name);
    if (lo == lo_.end() || s.C < lo->second) lo_[s.Name] = s.C;
    auto hi = hi_.find(s.Name);
    if (s.C > (hi == hi_.end() ? 0.0 : hi->second)) hi_[s.Name] = s.C;
  }
  return ThermalTexts(list, lo_, hi_, r, now);
}

}  // namespace vantorel::data
