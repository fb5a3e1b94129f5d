/*
 * Tests the details screen: page rendering through a MapResolver at fixed wall times, the name
 * helpers, batch filtering, and DeepTicks with a fake collector and a fake clock. The expected
 * strings pin down formatting, line order, the ten-line cap and the 28-code-point clip. The
 * DeepTicks test also follows plug-in freshness across ticks and checks that destroying the tick
 * closes the collector.
 */
#include "data/deep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "data/extra.h"
#include "data/nvml.h"
#include "data/testing/map_resolver.h"
#include "testutil/local_time.h"

namespace vantorel::data {
namespace {

using testing::MapResolver;
using Lines = std::vector<std::string>;

// Wall time from whole Unix seconds; the page index depends only on these seconds.
base::WallTime at(int64_t unix) { return base::WallTime(std::chrono::seconds(unix)); }

// Some counts are given as text ("8", "3800") and still format as numbers.
MapResolver fullCPU() {
  return {{"cpu.name", "AMD Ryzen 7 5800X 8-Core Processor"},
          {"cpu.physical", "8"},
          {"cpu.cores", 16},
          {"cpu.base_mhz", "3800"},
          {"cpu.freq", 4420},
          {"cpu.perf", 116.3},
          {"cpu.load", 12.4},
          {"cpu.core_max", 47},
          {"cpu.power", 38.2},
          {"cpu.temp", 52},
          {"cpu.ctx", 21000},
          {"cpu.syscalls", 180000},
          {"cpu.irq_rate", 9800},
          {"cpu.irq_pct", 0.3},
          {"cpu.dpc_pct", 0.1},
          {"cpu.queue", 0},
          {"proc.count", 312},
          {"sys.threads", 4200}};
}

TEST(DeepPage, FullCPUPage) {
  // At 30 s the index is 30 / 6 % 5 = 0, the CPU page; the header plus nine body lines fill the
  // ten-line cap exactly.
  auto [text, color] = DeepPage(fullCPU(), at(30));
  EXPECT_EQ(color, "#22D3EE");
  EXPECT_EQ(text,
            "CPU   1/5  |....\n"
            "Ryzen 7 5800X 8-Core\n"
            "8C / 16T   base 3.80 GHz\n"
            "now 4.42 GHz   perf 116%\n"
            "load 12%   top core 47%\n"
            "power 38 W   temp 52 C\n"
            "ctx sw 21k/s   calls 180k/s\n"
            "irq 9.8k/s   0.3%\n"
            "dpc 0.1%   queue 0\n"
            "procs 312   threads 4.2k");
}

TEST(DeepPage, RotationByWallClock) {
  MapResolver r;
  // Each six-second boundary: 5 s is still CPU, 6 s is GPU, 29 s is still SYSTEM and 30 s wraps to
  // CPU. Only the header is compared.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "CPU   1/5  |...."},     {5, "CPU   1/5  |...."},     {6, "GPU   2/5  .|..."},
      {11, "GPU   2/5  .|..."},    {12, "MEMORY   3/5  ..|.."}, {18, "STORAGE   4/5  ...|."},
      {24, "SYSTEM   5/5  ....|"}, {29, "SYSTEM   5/5  ....|"}, {30, "CPU   1/5  |...."},
  };
  const char* colors[] = {"#22D3EE", "#A78BFA", "#34D399", "#FBBF24", "#F472B6"};
  for (const auto& [t, header] : cases) {
    auto [text, color] = DeepPage(r, at(t));
    EXPECT_EQ(text.substr(0, text.find('\n')), header) << t;
    // The expected colour uses the same index formula as DeepPage.
    EXPECT_EQ(color, colors[(t / 6) % 5]) << t;
  }
  // A page with no lines is its header alone.
  EXPECT_EQ(DeepPage(r, at(0)).first, "CPU   1/5  |....");
}

TEST(DeepPage, LinesAreCutAt28CodePointsAndTenLines) {
  // A name of exactly 28 characters stays whole. The version is then set to 29 characters and
  // loses its tail to "..".
  MapResolver r{{"sys.os_name", std::string(28, 'a')}, {"sys.os_ver", std::string(26, 'b') + "cd"}};
  r.values["sys.os_ver"] = std::string(29, 'b');
  auto text = DeepPage(r, at(24)).first;
  EXPECT_EQ(text,
            "SYSTEM   5/5  ....|\n" + std::string(28, 'a') + "\n" + std::string(26, 'b') + "..");
  r.values["sys.os_name"] = "Ünïcödé " + std::string(22, 'x');  // 30 code points, more bytes
  text = DeepPage(r, at(24)).first;
  // The header is 19 characters long, so searching for '\n' from 20 finds the end of the second
  // line.
  EXPECT_EQ(text.substr(text.find('\n') + 1, text.find('\n', 20) - text.find('\n') - 1),
            "Ünïcödé " + std::string(18, 'x') + "..");
}

TEST(DeepPage, SystemPageDropsTheBatteryBelowTenLines) {
  // Sets local time to UTC so that the boot time renders the same on every machine.
  testutil::UseUTC();
  MapResolver r{{"sys.os_name", "Debian GNU/Linux 12 (bookworm)"},
                {"sys.os_ver", "12"},
                {"sys.os_build", "6.1.0-18-amd64"},
                {"board.name", "ASUSTeK COMPUTER INC. ROG STRIX B550-F GAMING"},
                {"bios.ver", "2803"},
                {"bios.date", "04/27/2022"},
                {"sys.model", "Dell Inc. XPS 15"},
                {"sys.host", "studio-pc"},
                {"sys.user", "mia"},
                {"sys.uptime", 3725.6},
                {"battery.present", true},
                {"battery.percent", 80}};
  // Tuesday 3 February 2026 10:17:25 UTC.
  const auto now = at(1770113845);
  const Lines want = {"Debian GNU/Linux 12 (bookworm)",
                      "12   build 6.1.0-18-amd64",
                      "ASUS",
                      "ROG STRIX B550-F GAMING",
                      "bios 2803   04/27/2022",
                      "Dell XPS 15",
                      "host STUDIO-PC   user mia",
                      "up 1h 2m",
                      "booted Tue 3 Feb 09:15",
                      "battery 80%"};
  // sysLines returns all ten body lines, battery included.
  EXPECT_EQ(sysLines(r, now), want);
  // Rounds the time down to a 30-second cycle and adds 24, which lands on the SYSTEM page. The
  // header plus ten lines exceed the cap, so the last line, battery, is cut and nine newlines
  // remain.
  const std::string page = DeepPage(r, at(1770113845 - 1770113845 % 30 + 24)).first;
  EXPECT_EQ(page.find("battery"), std::string::npos);
  EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), 9);

  // A model that equals the board, or a placeholder, gives no model line.
  r.values["sys.model"] = "ASUSTeK COMPUTER INC.  ROG STRIX B550-F GAMING";
  // Once collapsed, the model equals the board's parts, so there is no model line and index 5 is
  // the host line.
  EXPECT_EQ(sysLines(r, now)[5], "host STUDIO-PC   user mia");
  r.values["sys.model"] = "To Be Filled By O.E.M. To Be Filled By O.E.M.";
  EXPECT_EQ(sysLines(r, now)[5], "host STUDIO-PC   user mia");
  // A false presence flag leaves the boot line last.
  r.values["battery.present"] = false;
  EXPECT_EQ(sysLines(r, now).back(), "booted Tue 3 Feb 09:15");
}

TEST(DeepPage, GPUPage) {
  EXPECT_EQ(gpuLines(MapResolver{}),
            (Lines{"No GPU details.", "NVIDIA cards report", "through the driver",
                   "(" + std::string(gpuLibraryName()) + ")."}));
  MapResolver r{{"gpu.name", "NVIDIA GeForce RTX 4070"},
                {"gpu.driver", "550.54.14"},
                {"gpu.pstate", 2},
                {"gpu.clock", 1905},
                {"gpu.clock_max", 2100},
                {"gpu.mem_clock", 10501},
                {"gpu.mem_util", 12},
                {"gpu.power", 245.4},
                {"gpu.power_limit", 320},
                {"gpu.load", 37},
                {"gpu.fan", 44},
                {"gpu.mem_used", 3.0 * (1 << 30)},
                {"gpu.mem_total", 12.0 * (1 << 30)},
                {"gpu.pcie_gen", 4},
                {"gpu.pcie_width", 16},
                {"gpu.enc", 12},
                {"gpu.dec", 0},
                {"gpu.throttle", "THERMAL + POWER CAP"}};
  // Brand words are removed, the state reads "P2", both pairs have both sides, VRAM is in GiB, and
  // the link line carries the generation, width and codecs.
  EXPECT_EQ(gpuLines(r), (Lines{"RTX 4070", "driver 550.54.14   P2", "core 1905 / 2100 MHz",
                                "mem 10501 MHz   bus 12%", "power 245 / 320 W",
                                "load 37%   fan 44%", "vram 3.0 / 12.0 GB",
                                "pcie 4 x16  enc 12% dec 0%", "limit THERMAL + POWER CAP"}));
  // Partial values: one side of a pair, no link generation, no driver.
  MapResolver p{{"gpu.name", "GeForce NVIDIA GTX"},
                {"gpu.pstate", 2},
                {"gpu.power_limit", 320},
                {"gpu.clock", 1500},
                {"gpu.dec", 3},
                {"gpu.throttle", ""}};
  // The name keeps its second brand word. Only the power limit gives "max", the empty throttle
  // text drops the limit line, and with no generation the codec text stands alone.
  EXPECT_EQ(gpuLines(p), (Lines{"NVIDIA GTX", "P2", "core 1500 MHz", "power max 320 W", "dec 3%"}));
}

TEST(DeepPage, MemoryAndStoragePages) {
  MapResolver m{{"mem.used", 11.8 * (1 << 30)},
                {"mem.total", 31.9 * (1 << 30)},
                {"mem.commit", 20.0 * (1 << 30)},
                {"mem.commit_limit", 40.0 * (1 << 30)},
                {"mem.cache", 2048},
                {"mem.faults", 1500},
                {"sys.handles", 98000},
                {"proc.mem1.name", "VeryLongProcessName"},
                {"proc.mem1.mem", 1536}};
  // With no kernel or pool keys those lines are absent; 11.8 of 31.9 gives 37%.
  EXPECT_EQ(memLines(m), (Lines{"used 11.8 / 31.9 GB  37%", "commit 20.0 / 40.0 GB", "cache 2.0 KB",
                                "faults 1.5k/s", "handles 98k", "top VeryLongPr..  1.5 KB"}));

  // Through a plain resolver the letters are probed C … Z; with every statistics line, at most
  // five drive lines fit.
  MapResolver d{{"disk.active", 62.5}, {"disk.queue", 0.25}, {"disk.latency", 4.2},
                {"disk.temp", 38},     {"disk.read", 2048},  {"disk.write", 0}};
  // Four statistics lines plus seven drives make eleven body lines.
  for (char l : std::string("CDEFGHZ")) {
    d.values[std::string("disk.") + l + ".total"] = 1024.0 * 1024;
  }
  d.values["disk.C.free"] = 512.0 * 1024;
  const Lines lines = diskLines(d);
  ASSERT_EQ(lines.size(), 11u);
  // 62.5 prints as 62 and 0.25 as 0.2.
  EXPECT_EQ(lines[0], "active 62%   queue 0.2");
  EXPECT_EQ(lines[1], "latency 4.2 ms   temp 38 C");
  EXPECT_EQ(lines[2], "read 2.0 KB/s");
  EXPECT_EQ(lines[3], "write 0 B/s");
  EXPECT_EQ(lines[4], std::string(SystemDriveLabel()) + "  512 KB free of 1.0 MB");
  EXPECT_EQ(lines[10], "Z:  0 B free of 1.0 MB");
  // On the page the header takes one of the ten lines, so the drives after G are cut.
  const std::string page = DeepPage(d, at(18)).first;
  EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), 9);
  EXPECT_EQ(page.substr(page.rfind('\n') + 1), "G:  0 B free of 1.0 MB");

  // A store lists its keys: only disk.<letter>.total counts.
  Store store;
  // E is inserted before C yet listed after it. "disk.CC.total" is ignored, and E without a free
  // value shows 0 B.
  store.SetMany("system", {{"disk.E.total", 100.0},
                           {"disk.C.total", 100.0},
                           {"disk.CC.total", 1.0},
                           {"disk.C.free", 50.0}});
  EXPECT_EQ(diskLines(store), (Lines{std::string(SystemDriveLabel()) + "  50 B free of 100 B",
                                     "E:  0 B free of 100 B"}));
}

TEST(DeepPage, CoreCountForms) {
  struct Case {
    MapResolver r;
    const char* want;
  };
  // A zero physical count reads as unknown and a base clock of 0 drops the base piece, so each
  // case yields its cores line alone.
  const Case cases[] = {
      {{{"cpu.cores", 16}}, "16 threads"},
      {{{"cpu.physical", "8"}}, "8C"},
      {{{"cpu.physical", 0}, {"cpu.cores", 16}}, "16 threads"},
      {{{"cpu.physical", 8}, {"cpu.cores", 16}, {"cpu.base_mhz", "0"}}, "8C / 16T"},
  };
  for (const auto& c : cases) EXPECT_EQ(cpuLines(c.r), Lines{c.want}) << c.want;
}

TEST(DeepText, CleanCPU) {
  // Clock suffixes are cut and leading vendor words dropped; "@ 3GHz" lacks " @ " and stays, and
  // empty stays empty.
  const std::pair<const char*, const char*> cases[] = {
      {"Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz", "Core i7-8700"},
      {"AMD Ryzen 7 5800X 8-Core Processor", "Ryzen 7 5800X 8-Core"},
      {"13th Gen Intel(R) Core(TM) i7-13700K", "Intel Core i7-13700K"},
      {"  AMD   Ryzen 5 5600G with Radeon Graphics  ", "Ryzen 5 5600G"},
      {"Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz", "Xeon E5-2680 v4"},
      {"@ 3GHz", "@ 3GHz"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanCPU(in), want) << in;
}

TEST(DeepText, BoardParts) {
  using P = std::pair<std::string, std::string>;
  // Exact matches give an empty rest, unknown vendors split at the first blank, and runs of blanks
  // collapse.
  const std::pair<const char*, P> cases[] = {
      {"ASUSTeK COMPUTER INC. ROG STRIX B550-F GAMING", {"ASUS", "ROG STRIX B550-F GAMING"}},
      {"Micro-Star International Co.,Ltd MAG B660M", {"MSI", "MAG B660M"}},
      {"Gigabyte Technology Co., Ltd.   X570  AORUS", {"GIGABYTE", "X570 AORUS"}},
      {"LENOVO", {"Lenovo", ""}},
      {"HPE ProLiant", {"HPE", "ProLiant"}},
      {"Framework", {"Framework", ""}},
      {"", {"", ""}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(boardParts(in), want) << in;
}

TEST(DeepText, ThrottleWords) {
  // Each mask is compared with the exact text ThrottleText builds, with several words joined by "
  // + ".
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "none (full boost)"},
      {0x01, "idle"},
      {0x41, "HW THERMAL"},
      {0x24, "THERMAL + POWER CAP"},
      {0x1E4, "HW THERMAL + THERMAL + POWER BRAKE + POWER CAP + DISPLAY"},
      {0x200, "none (full boost)"},
      {0x1A, "HW SLOWDOWN + APP CLOCKS + SYNC BOOST"},
  };
  for (const auto& [bits, want] : cases) EXPECT_EQ(ThrottleText(bits), want) << bits;
}

TEST(DeepBatch, NumbersRoundedNegativeAndNaNLeftOutPluginKeysYield) {
  DeepSample s;
  s.Num = {{"cpu.ctx", 0.25},    {"cpu.queue", 0},    {"cpu.irq_pct", 0.24},
           {"disk.queue", -0.5}, {"mem.faults", NAN}, {"cpu.core_temp", 61.26},
           {"cpu.power", 30},    {"disk.temp", 40},   {"board.temp", 33},
           {"cpu.tjmax", 100}};
  s.Text = {{"gpu.throttle", "idle"}};
  // When not fresh, the plug-in keys are kept, negative and NaN values are dropped, and numbers
  // are rounded to a tenth.
  Batch b = deepBatch(s, false);
  EXPECT_EQ(b.at("cpu.ctx").AsDouble(), 0.3);
  EXPECT_EQ(b.at("cpu.irq_pct").AsDouble(), 0.2);
  EXPECT_EQ(b.at("cpu.queue").AsDouble(), 0);
  EXPECT_EQ(b.at("cpu.core_temp").AsDouble(), 61.3);
  EXPECT_FALSE(b.count("disk.queue"));
  EXPECT_FALSE(b.count("mem.faults"));
  EXPECT_EQ(b.at("gpu.throttle").AsString(), "idle");
  // When fresh, all five plug-in keys are withheld while the other keys are still written.
  Batch fresh = deepBatch(s, true);
  for (const char* k : {"cpu.core_temp", "cpu.power", "disk.temp", "board.temp", "cpu.tjmax"}) {
    EXPECT_FALSE(fresh.count(k)) << k;
  }
  EXPECT_TRUE(fresh.count("cpu.ctx"));
}

// Records Close through a caller's flag so the test can see the tick's destruction. Each sample
// raises cpu.ctx by 1000 and adds one zone, and the statics include an empty BIOS version to check
// that it is not published.
class fakeDeep : public DeepCollector {
 public:
  explicit fakeDeep(bool* closed) : closed_(closed) {}
  void Close() override { *closed_ = true; }
  DeepSample Sample() override {
    ++samples;
    DeepSample s;
    s.Num = {{"cpu.ctx", 1000.0 * samples}, {"board.temp", 35}};
    s.Zones = {{"ACPI TZ00", 47}};
    return s;
  }
  std::map<std::string, std::string, std::less<>> Static() override {
    return {{"cpu.name", "Test CPU"}, {"bios.ver", ""}, {"sys.os_name", "Debian"}};
  }
  int samples = 0;

 private:
  bool* closed_;
};

TEST(DeepTicks, PublishesStaticsThenSamplesEachTick) {
  // The store uses the same fake clock, so time moves only through Advance.
  base::FakeClock clock(at(1'700'000'004));
  Store store(clock);
  bool closed = false;
  auto coll = std::make_unique<fakeDeep>(&closed);
  fakeDeep* fake = coll.get();
  auto tick = DeepTicks(store, clock, std::move(coll));
  EXPECT_EQ(store.Get("cpu.name")->AsString(), "Test CPU");
  EXPECT_FALSE(store.Get("bios.ver"));  // empty texts are not published
  EXPECT_FALSE(store.Get("cpu.ctx"));   // no sample before the first tick
  EXPECT_EQ(fake->samples, 0);
  auto snap = store.Snapshot();
  EXPECT_EQ(snap.at("cpu.name").source, "deep");
  EXPECT_EQ(snap.at("cpu.name").label, "CPU model");
  // Linux is not named as Windows: its distribution, version and kernel.
  EXPECT_EQ(snap.at("sys.os_name").label, "Operating system");

  // Hardware values of a plug-in, written now: the board value yields.
  store.SetMany("hwmon", {{"hwmon.last", 1'700'000'004.7}, {"board.temp", 30}});
  clock.Advance(std::chrono::seconds(1));
  // The recent hwmon.last makes hwmonFresh hold back deep's board.temp, so the hwmon value stays.
  // At 1'700'000'005 s the index is 283333334 % 5 = 4, the SYSTEM page.
  tick();
  EXPECT_EQ(fake->samples, 1);
  snap = store.Snapshot();
  EXPECT_EQ(snap.at("cpu.ctx").value.AsDouble(), 1000);
  EXPECT_EQ(snap.at("board.temp").source, "hwmon");
  EXPECT_EQ(snap.at("deep.page").source, "deepscreen");
  EXPECT_EQ(snap.at("deep.color").value.AsString(), "#F472B6");  // 1'700'000'005 s: SYSTEM
  EXPECT_EQ(snap.at("therm.count").value.AsDouble(), 2);         // the board value and the zone
  EXPECT_EQ(snap.at("therm.name").source, "deepscreen");

  // Five seconds after the import the plug-in's values are stale.
  clock.Advance(std::chrono::seconds(4));
  // By now hwmonFresh no longer holds back board.temp, so deep's value replaces the plug-in's.
  tick();
  EXPECT_EQ(fake->samples, 2);
  snap = store.Snapshot();
  EXPECT_EQ(snap.at("board.temp").source, "deep");
  EXPECT_FALSE(closed);
  // Dropping the only copy of the tick destroys the shared state, whose destructor closes the
  // collector.
  tick = nullptr;
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace vantorel::data
