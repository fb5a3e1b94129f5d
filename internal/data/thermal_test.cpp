/*
 * Tests the thermal carousel through its free functions and the thermals class. Sensors picks and
 * filters readings from a MapResolver and a zone list, and ThermalTexts turns sensors and extremes
 * into the twelve therm.* keys for a given wall time. sensorList and zoneName format the texts,
 * and thermals::update chains these while keeping the extremes per name across calls. The time is
 * passed in, so the seconds given fix which sensor is shown.
 */
#include "data/thermal.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "data/testing/map_resolver.h"

namespace vantorel::data {
namespace {

using testing::MapResolver;

// Builds a wall time from whole Unix seconds; the carousel cases below pick their sensor from
// these seconds.
base::WallTime at(int64_t unix) { return base::WallTime(std::chrono::seconds(unix)); }

// Both helpers go through Batch::at, so a missing key throws and fails the test instead of reading
// a default.
std::string text(const Batch& b, const char* k) { return b.at(k).AsString(); }
double number(const Batch& b, const char* k) { return b.at(k).AsDouble(); }

TEST(Thermal, SensorsTakeNamedValuesInOrderThenZonesOnce) {
  // Keys are listed out of display order and cpu.temp is a numeric text, so order must come from
  // Sensors and texts must be read as numbers. gpu.temp at 0 and board.temp at 150 fall outside
  // the open range and are dropped, while 0.5 stays.
  MapResolver r{{"disk.temp", 41},
                {"cpu.temp", "55.5"},
                {"gpu.temp", 0},
                {"board.temp", 150},
                {"cpu.core_temp", 0.5}};
  // The first ACPI TZ00 (149.9) is kept and the second is dropped as a repeated name; TZ01 at 0
  // and TZ02 at 150 fail the range check.
  const std::vector<Sensor> zones = {
      {"ACPI TZ00", 149.9}, {"ACPI TZ00", 30}, {"ACPI TZ01", 0}, {"ACPI TZ02", 150}};
  const std::vector<Sensor> want = {
      {"CPU PACKAGE", 55.5}, {"CPU CORE", 0.5}, {"SSD", 41}, {"ACPI TZ00", 149.9}};
  EXPECT_EQ(Sensors(r, zones), want);
}

TEST(Thermal, BandsFractionAndFixedValues) {
  struct Case {
    double c;
    const char* state;
    const char* color;
    double frac;
  };
  // Pairs on both sides of 45, 60 and 85 pin which band each edge belongs to; frac is the reading
  // over 100, capped at 1, so 120 gives 1 while pct stays 120.
  const Case cases[] = {
      {44.9, "COOL", "#22D3EE", 0.449},     {45, "NORMAL", "#34D399", 0.45},
      {59.99, "NORMAL", "#34D399", 0.5999}, {60, "WARM", "#FBBF24", 0.6},
      {84.99, "HOT", "#FB923C", 0.8499},    {85, "CRITICAL", "#F87171", 0.85},
      {120, "CRITICAL", "#F87171", 1},      {30, "COOL", "#22D3EE", 0.3},
  };
  MapResolver r;
  for (const auto& c : cases) {
    const std::vector<Sensor> s = {{"ACPI TZ00", c.c}};
    Batch b = ThermalTexts(s, {{"ACPI TZ00", c.c}}, {{"ACPI TZ00", c.c}}, r, at(0));
    EXPECT_EQ(text(b, "therm.state"), c.state) << c.c;
    EXPECT_EQ(text(b, "therm.color"), c.color) << c.c;
    EXPECT_DOUBLE_EQ(number(b, "therm.frac"), c.frac) << c.c;
    EXPECT_DOUBLE_EQ(number(b, "therm.pct"), c.c) << c.c;
    EXPECT_EQ(b.size(), 12u);
  }
  // With no sensors the batch still holds all twelve keys, with a placeholder name and value, a
  // grey colour and an empty state.
  Batch none = ThermalTexts({}, {}, {}, r, at(0));
  EXPECT_EQ(none.size(), 12u);
  EXPECT_EQ(text(none, "therm.name"), "NO SENSORS");
  EXPECT_EQ(text(none, "therm.value"), "--");
  EXPECT_EQ(text(none, "therm.color"), "#64748B");
  // What follows says what this platform needs (collectors_linux_test.cpp checks Linux's); the
  // line breaks are each platform's own, to fit the sensor box.
  std::string said = text(none, "therm.list");
  // Line breaks are turned into blanks first, so only the shared opening sentence is compared
  // across platforms.
  std::replace(said.begin(), said.end(), '\n', ' ');
  EXPECT_TRUE(said.starts_with("No temperature sensors found. ")) << text(none, "therm.list");
  EXPECT_EQ(number(none, "therm.count"), 0);
  EXPECT_EQ(text(none, "therm.state"), "");
}

TEST(Thermal, CarouselFollowsTheClockEveryThreeSeconds) {
  const std::vector<Sensor> s = {{"A", 40}, {"B", 50}, {"C", 60}};
  MapResolver r;
  // The shown sensor is the Unix second divided by 3, modulo the count: 8 gives 2, sensor C; 9
  // wraps to A; 1'700'000'004 / 3 = 566'666'668, modulo 3 is 1, sensor B.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "A"}, {2, "A"}, {3, "B"}, {8, "C"}, {9, "A"}, {1'700'000'001, "A"}, {1'700'000'004, "B"}};
  for (const auto& [t, name] : cases) {
    Batch b = ThermalTexts(s, {}, {}, r, at(t));
    EXPECT_EQ(text(b, "therm.name"), name) << t;
  }
  Batch b = ThermalTexts(s, {}, {}, r, at(3));
  // therm.idx counts from 1: at second 3 sensor B, position 1, is shown, so idx is 2.
  EXPECT_EQ(number(b, "therm.idx"), 2);
  EXPECT_EQ(number(b, "therm.count"), 3);
  // Three sensors: all lines whatever is shown.
  EXPECT_EQ(text(b, "therm.list"), "   A  40 C\n>  B  50 C\n   C  60 C");
}

TEST(Thermal, NotesForGPUAndCPUPackage) {
  const std::vector<Sensor> s = {{"CPU PACKAGE", 80}, {"GPU CORE", 70}, {"SSD", 40}};
  const TempMap lo = {{"CPU PACKAGE", 31}, {"GPU CORE", 29.6}, {"SSD", 35}};
  const TempMap hi = {{"CPU PACKAGE", 90}, {"GPU CORE", 75.4}, {"SSD", 44}};
  struct Case {
    MapResolver r;
    int64_t t;
    const char* note;
  };
  // At second 0 CPU PACKAGE (80) is shown and its note uses cpu.tjmax, 100 - 80 = 20 to go,
  // negative above it; a missing or zero TjMax falls back to the extremes. At 3 GPU CORE uses
  // gpu.slowdown, and 29.6 and 75.4 show as 30 and 75. At 6 the SSD shows its extremes even with
  // both keys set.
  const Case cases[] = {
      {{{"cpu.tjmax", 100}}, 0, "TjMax 100 C  (20 to go)"},
      {{{"cpu.tjmax", 75}}, 0, "TjMax 75 C  (-5 to go)"},
      {{}, 0, "low 31   high 90"},
      {{{"cpu.tjmax", 0}}, 0, "low 31   high 90"},
      {{{"gpu.slowdown", 93}}, 3, "slows down at 93 C"},
      {{}, 3, "low 30   high 75"},
      {{{"gpu.slowdown", 93}, {"cpu.tjmax", 100}}, 6, "low 35   high 44"},
  };
  for (const auto& c : cases) {
    Batch b = ThermalTexts(s, lo, hi, c.r, at(c.t));
    EXPECT_EQ(text(b, "therm.note"), c.note) << c.note;
  }
}

TEST(Thermal, SensorWindow) {
  std::vector<Sensor> six;
  for (int i = 1; i <= 6; ++i) six.push_back({"S" + std::to_string(i), 40.0 + i});
  // With six sensors and four lines the window keeps one line above the current one where it can:
  // current 1 shows S1 to S4, current 3 shows S2 to S5, and current 5 at the end slides back to S3
  // to S6.
  EXPECT_EQ(sensorList(six, 5, 4), "   S3  43 C\n   S4  44 C\n   S5  45 C\n>  S6  46 C");
  EXPECT_EQ(sensorList(six, 1, 4), "   S1  41 C\n>  S2  42 C\n   S3  43 C\n   S4  44 C");
  EXPECT_EQ(sensorList(six, 3, 4), "   S2  42 C\n   S3  43 C\n>  S4  44 C\n   S5  45 C");
  // Names are upper-cased, then cut by code points.
  const std::vector<Sensor> longName = {{"ACPI thermal zöne ÄÖ", 50.5}, {"ok name seventeen", 20}};
  EXPECT_EQ(sensorList(longName, 0, 4), ">  ACPI THERMAL ZÖ..  50 C\n   OK NAME SEVENTEEN  20 C");
}

TEST(Thermal, ZoneNames) {
  // "\_TZ._" leaves only an underscore, which is trimmed, giving the fallback "ACPI ZONE"; inner
  // underscores, as in x86_pkg_temp, stay.
  const std::pair<const char*, const char*> cases[] = {
      {"\\_TZ.TZ00", "ACPI TZ00"}, {"\\_TZ._", "ACPI ZONE"},
      {"", "ACPI ZONE"},           {"x86_pkg_temp", "ACPI X86_PKG_TEMP"},
      {"acpitz", "ACPI ACPITZ"},   {"_.cpu-thermal. ", "ACPI CPU-THERMAL"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(zoneName(in), want) << in;
}

TEST(Thermal, LowestAndHighestAreKeptPerName) {
  thermals t;
  // Readings 50, 62 and 41 leave lowest 41 and highest 62 under CPU PACKAGE.
  MapResolver r{{"cpu.temp", 50}};
  t.update(r, {}, at(0));
  EXPECT_EQ(t.lowest().at("CPU PACKAGE"), 50);
  EXPECT_EQ(t.highest().at("CPU PACKAGE"), 50);
  r.values["cpu.temp"] = 62;
  t.update(r, {}, at(1));
  r.values["cpu.temp"] = 41;
  Batch b = t.update(r, {}, at(2));
  EXPECT_EQ(text(b, "therm.lo"), "41");
  EXPECT_EQ(text(b, "therm.hi"), "62");
  // Gone and back: the extremes stay.
  r.values.erase("cpu.temp");
  b = t.update(r, {}, at(3));
  EXPECT_EQ(text(b, "therm.name"), "NO SENSORS");
  r.values["cpu.temp"] = 55;
  b = t.update(r, {}, at(4));
  EXPECT_EQ(text(b, "therm.note"), "low 41   high 62");
}

}  // namespace
}  // namespace vantorel::data
