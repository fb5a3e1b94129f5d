/*
 * Checks systemBatch's rounding, absence and freshness rules, hwmonFresh's age limit and the
 * published names, then runs SystemTicks end to end with a fake clock and a fake collector. The
 * last test follows a plug-in's temperature from held to overwritten and confirms that destroying
 * the tick closes the collector.
 */
#include "data/system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "data/testing/map_resolver.h"

namespace vantorel::data {
namespace {

using testing::MapResolver;

// Wall time from Unix seconds plus milliseconds.
base::WallTime at(int64_t unix, int ms = 0) {
  return base::WallTime(std::chrono::seconds(unix) + std::chrono::milliseconds(ms));
}

constexpr double kGiB = 1073741824.0;

TEST(SystemBatch, RoundingMemoryAndAbsentValues) {
  SystemSample s;
  s.CPULoad = 12.35;
  // 0.04 rounds to 0 yet is still written, since only negatives are absent.
  s.CPUFreqMHz = 0.04;
  s.MemTotal = 16 * kGiB;
  s.MemUsed = 10 * kGiB;
  s.NetDown = 0;
  s.GPUName = "Radeon RX 7800 XT";
  s.Uptime = 1234.56;
  Batch b = systemBatch(s, false);
  EXPECT_EQ(b.at("cpu.load").AsDouble(), 12.4);
  EXPECT_EQ(b.at("cpu.freq").AsDouble(), 0);
  EXPECT_EQ(b.at("mem.used_gb").AsDouble(), 10);
  EXPECT_EQ(b.at("mem.total_gb").AsDouble(), 16);
  EXPECT_EQ(b.at("mem.percent").AsDouble(), 62.5);
  EXPECT_EQ(b.at("mem.used").AsDouble(), 10 * kGiB);
  EXPECT_EQ(b.at("net.down").AsDouble(), 0);
  EXPECT_EQ(b.at("sys.uptime").AsDouble(), 1234.6);
  EXPECT_EQ(b.at("gpu.name").AsString(), "Radeon RX 7800 XT");
  for (const char* k : {"cpu.temp", "disk.percent", "disk.read", "net.up", "gpu.load", "gpu.temp",
                        "gpu.mem_total", "gpu.power", "gpu.clock"}) {
    EXPECT_FALSE(b.count(k)) << k;
  }
  // The 10 keys are cpu.load, cpu.freq, the five memory keys, net.down, sys.uptime and gpu.name.
  EXPECT_EQ(b.size(), 10u);

  SystemSample none;  // memory unreadable: no memory key at all
  // All defaults: negative fields, zero memory and an empty GPU name.
  EXPECT_TRUE(systemBatch(none, false).empty());
}

TEST(SystemBatch, PluginValuesHoldCPUTemperatureAndZeroGPUTemperature) {
  struct Case {
    double cpu, gpu;
    bool fresh;
    bool cpuWritten, gpuWritten;
  };
  // When fresh, the CPU temperature is always hidden and the GPU temperature only at 0; when
  // stale, both are written unless negative.
  const Case cases[] = {
      {27, 55, false, true, true}, {27, 55, true, false, true},   {27, 0, true, false, false},
      {27, 0, false, true, true},  {-1, -1, false, false, false},
  };
  for (const auto& c : cases) {
    SystemSample s;
    s.CPUTemp = c.cpu;
    s.GPUTemp = c.gpu;
    Batch b = systemBatch(s, c.fresh);
    EXPECT_EQ(b.count("cpu.temp") == 1, c.cpuWritten) << c.cpu << " " << c.fresh;
    EXPECT_EQ(b.count("gpu.temp") == 1, c.gpuWritten) << c.gpu << " " << c.fresh;
  }
}

TEST(SystemBatch, HwmonFreshness) {
  // Now is 1,700,000,010.9; fresh means under 5 s after hwmon.last with its fraction dropped.
  const auto now = at(1'700'000'010, 900);
  struct Case {
    Value last;
    bool fresh;
  };
  // Text that parses as a number counts. 1e300 is clamped to 2^32 s, a future time whose age is
  // negative and so fresh.
  const Case cases[] = {
      {1'700'000'010, true},
      {1'700'000'006.9, true},
      {1'700'000'005.99, false},
      {1'700'000'005, false},
      {0, false},
      {-3, false},
      {"1700000009", true},
      {"soon", false},
      {1e300, true},
  };
  for (const auto& c : cases) {
    MapResolver r{{"hwmon.last", c.last}};
    EXPECT_EQ(hwmonFresh(r, now), c.fresh) << base::json::Encode(c.last);
  }
  // No hwmon.last key at all.
  EXPECT_FALSE(hwmonFresh(MapResolver{}, now));
}

TEST(SystemBatch, NamesOnce) {
  Batch b = systemNames();
  EXPECT_EQ(b.at("sys.os").AsString(), "linux");
  EXPECT_TRUE(b.at("sys.host").IsString());
  EXPECT_TRUE(b.at("sys.user").IsString());
}

// CPU load is 10 times the sample count, so each tick's value shows which sample produced it.
class fakeCollector : public Collector {
 public:
  void Close() override { *closed = true; }
  SystemSample Sample() override {
    SystemSample s;
    s.CPULoad = ++samples * 10;
    s.CPUTemp = 40;
    return s;
  }
  int samples = 0;
  bool* closed = nullptr;  // outlives the collector, which the tick deletes
};

TEST(SystemTicks, DescribesPublishesNamesAndSamplesEachTick) {
  base::FakeClock clock(at(1'700'000'000));
  Store store(clock);
  auto coll = std::make_unique<fakeCollector>();
  fakeCollector* fake = coll.get();
  bool closed = false;
  fake->closed = &closed;
  auto tick = SystemTicks(store, clock, std::move(coll));
  auto snap = store.Snapshot();
  EXPECT_EQ(snap.at("sys.os").value.AsString(), "linux");
  EXPECT_EQ(snap.at("sys.os").source, "system");
  EXPECT_EQ(snap.at("sys.os").label, "OS");
  EXPECT_FALSE(snap.count("cpu.load"));  // no sample before the first tick
  EXPECT_EQ(fake->samples, 0);

  auto step = [&](base::Duration d, int want) {
    clock.Advance(d);
    tick();
    EXPECT_EQ(fake->samples, want);
  };
  step(std::chrono::seconds(1), 1);
  snap = store.Snapshot();
  EXPECT_EQ(snap.at("cpu.load").value.AsDouble(), 10);
  EXPECT_EQ(snap.at("cpu.load").label, "CPU load");
  EXPECT_EQ(snap.at("cpu.load").unit, "%");
  EXPECT_EQ(snap.at("cpu.temp").value.AsDouble(), 40);

  // A plug-in reports: its processor temperature stays while it is fresh.
  store.SetMany("hwmon", {{"hwmon.last", 1'700'000'001}, {"cpu.temp", 63}});
  // The clock reads 1,700,000,002, 1 s after hwmon.last, so the plug-in's 63 survives this tick.
  step(std::chrono::seconds(1), 2);
  EXPECT_EQ(store.Get("cpu.temp")->AsDouble(), 63);
  EXPECT_EQ(store.Get("cpu.load")->AsDouble(), 20);
  // Now 1,700,000,006: at 5 s old the plug-in is no longer fresh, and the collector's 40 replaces
  // 63.
  step(std::chrono::seconds(4), 3);
  EXPECT_EQ(store.Get("cpu.temp")->AsDouble(), 40);
  EXPECT_FALSE(closed);
  // Dropping the only copy of the tick destroys the holder, which calls Close.
  tick = nullptr;
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace vantorel::data
