// The Linux collectors over a fake /proc and /sys tree, two samples per rate on a fake clock.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <set>

#include "base/process.h"
#include "data/deep.h"
#include "data/extra.h"
#include "data/extra_linux.h"
#include "data/nvml.h"
#include "data/process_names.h"
#include "data/procfs_linux.h"
#include "data/system.h"
#include "data/testing/fake_machine.h"
#include "testutil/eventually.h"

namespace vantorel::data {
namespace {

using std::chrono::seconds;
using testing::FakeMachine;

constexpr double kGiB = 1073741824.0;

std::string diskLine(const char* name, uint64_t reads, uint64_t sectorsRead, uint64_t msRead,
                     uint64_t writes, uint64_t sectorsWritten, uint64_t msWrite, uint64_t inFlight,
                     uint64_t msIO) {
  return "   8       0 " + std::string(name) + " " + std::to_string(reads) + " 0 " +
         std::to_string(sectorsRead) + " " + std::to_string(msRead) + " " + std::to_string(writes) +
         " 0 " + std::to_string(sectorsWritten) + " " + std::to_string(msWrite) + " " +
         std::to_string(inFlight) + " " + std::to_string(msIO) + " 0 0 0 0 0\n";
}

std::string netDev(uint64_t ethRx, uint64_t ethTx, uint64_t wlanRx, uint64_t wlanTx) {
  auto row = [](const char* n, uint64_t rx, uint64_t tx) {
    return std::string(n) + ": " + std::to_string(rx) + " 10 0 0 0 0 0 0 " + std::to_string(tx) +
           " 10 0 0 0 0 0 0\n";
  };
  return "Inter-|   Receive  |  Transmit\n face |bytes packets|bytes packets\n" +
         row("    lo", 999999999, 999999999) + row("  eth0", ethRx, ethTx) +
         row("wlan0", wlanRx, wlanTx);
}

// A machine in the state of the first reading.
void firstState(const FakeMachine& m) {
  m.write("proc/stat",
          "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 50 0 50 400 0 0 0 0 0 0\n"
          "cpu1 50 0 50 400 0 0 0 0 0 0\nintr 500 1 2 3\nctxt 1000\nprocs_running 10\n");
  m.write("proc/meminfo",
          "MemTotal:       16777216 kB\nMemFree:         1000000 kB\nMemAvailable:    6291456 kB\n"
          "Cached:          2097152 kB\nSlab:             524288 kB\nKernelStack:       16384 kB\n"
          "PageTables:       65536 kB\nCommitLimit:    20971520 kB\nCommitted_AS:   12582912 kB\n"
          "HugePages_Total:      0\n");
  m.write("proc/vmstat", "pgfault 100\npgmajfault 10\nnr_free_pages 5\n");
  m.write("proc/diskstats", diskLine("sda", 10, 1000, 20, 5, 4000, 10, 3, 100) +
                                diskLine("sda1", 10, 1000, 20, 5, 4000, 10, 3, 100) +
                                diskLine("loop0", 1, 99999, 1, 1, 99999, 1, 0, 5));
  m.mkdir("sys/block/sda/device");
  m.mkdir("sys/block/loop0");
  m.write("proc/net/dev", netDev(1000, 700, 0, 0));
  m.write("proc/uptime", "12345.67 99999.00\n");
  m.write("proc/sys/fs/file-nr", "1234\t0\t9223372036854775807\n");
  m.write("proc/loadavg", "0.50 0.40 0.30 2/987 12345\n");
  m.write("sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "3000000\n");
  m.write("sys/devices/system/cpu/cpu1/cpufreq/scaling_cur_freq", "4000000\n");
  m.write("sys/devices/system/cpu/cpu0/cpufreq/base_frequency", "2000000\n");
  m.write("sys/class/powercap/intel-rapl:0/energy_uj", "1000000\n");
  m.write("sys/class/powercap/intel-rapl:0/max_energy_range_uj", "262143328850\n");
}

// The same machine two seconds later.
void secondState(const FakeMachine& m) {
  m.write("proc/stat",
          "cpu  200 0 150 1050 0 20 30 0 0 0\ncpu0 100 0 75 500 0 0 0 0 0 0\n"
          "cpu1 50 0 50 400 0 0 0 0 0 0\nintr 1500 1 2 3\nctxt 3000\nprocs_running 1\n");
  m.write("proc/vmstat", "pgfault 300\npgmajfault 14\n");
  m.write("proc/diskstats", diskLine("sda", 20, 3000, 60, 15, 5000, 50, 2, 1100) +
                                diskLine("loop0", 1, 99999999, 1, 1, 99999, 1, 0, 5));
  m.write("proc/net/dev", netDev(5000, 700, 0, 2000));
  m.write("sys/class/powercap/intel-rapl:0/energy_uj", "61000000\n");
}

void hwmon(const FakeMachine& m) {
  m.write("sys/class/hwmon/hwmon0/name", "coretemp\n");
  m.write("sys/class/hwmon/hwmon0/temp1_label", "Package id 0\n");
  m.write("sys/class/hwmon/hwmon0/temp1_input", "55000\n");
  m.write("sys/class/hwmon/hwmon0/temp1_crit", "100000\n");
  m.write("sys/class/hwmon/hwmon0/temp2_label", "Core 0\n");
  m.write("sys/class/hwmon/hwmon0/temp2_input", "53000\n");
  m.write("sys/class/hwmon/hwmon0/temp3_label", "Core 1\n");
  m.write("sys/class/hwmon/hwmon0/temp3_input", "58000\n");
  m.write("sys/class/hwmon/hwmon1/name", "nvme\n");
  m.write("sys/class/hwmon/hwmon1/temp1_label", "Composite\n");
  m.write("sys/class/hwmon/hwmon1/temp1_input", "41850\n");
  m.write("sys/class/hwmon/hwmon1/temp2_label", "Sensor 1\n");
  m.write("sys/class/hwmon/hwmon1/temp2_input", "60000\n");
  m.write("sys/class/hwmon/hwmon2/name", "nct6798\n");
  m.write("sys/class/hwmon/hwmon2/temp1_label", "SYSTIN\n");
  m.write("sys/class/hwmon/hwmon2/temp1_input", "33000\n");
  m.write("sys/class/hwmon/hwmon2/temp2_label", "CPUTIN\n");
  m.write("sys/class/hwmon/hwmon2/temp2_input", "45000\n");
}

void drmCard(const FakeMachine& m) {
  m.write("sys/class/drm/card0/device/gpu_busy_percent", "37\n");
  m.write("sys/class/drm/card0/device/mem_info_vram_used", "3221225472\n");
  m.write("sys/class/drm/card0/device/mem_info_vram_total", "17163091968\n");
  m.write("sys/class/drm/card0/device/product_name", "Radeon RX 7800 XT\n");
  m.write("sys/class/drm/card0/device/hwmon/hwmon5/temp1_input", "61000\n");
  m.write("sys/class/drm/card0/device/hwmon/hwmon5/power1_average", "45000000\n");
  m.write("sys/class/drm/card0/device/hwmon/hwmon5/pwm1", "51\n");
  m.write("sys/class/drm/card0/device/hwmon/hwmon5/freq1_input", "2100000000\n");
  m.mkdir("sys/class/drm/card0-DP-1");
}

TEST(SystemCollectorLinux, TwoSamplesOfAFakeMachine) {
  base::FakeClock clock;
  FakeMachine m(clock);
  firstState(m);
  hwmon(m);
  drmCard(m);
  auto c = NewCollector(m.roots);
  secondState(m);
  clock.Advance(seconds(2));
  const SystemSample s = c->Sample();
  EXPECT_DOUBLE_EQ(s.CPULoad, 200.0 / 450 * 100);
  EXPECT_EQ(s.CPUFreqMHz, 3500);
  EXPECT_EQ(s.CPUTemp, 55);  // the processor chip, not the hotter nvme
  EXPECT_EQ(s.MemTotal, 16 * kGiB);
  EXPECT_EQ(s.MemUsed, 10 * kGiB);
  EXPECT_EQ(s.DiskRead, 2000.0 * 512 / 2);  // whole disks only: no partition, no loop device
  EXPECT_EQ(s.DiskWrite, 1000.0 * 512 / 2);
  EXPECT_EQ(s.NetDown, 2000);  // loopback left out
  EXPECT_EQ(s.NetUp, 1000);
  EXPECT_EQ(s.Uptime, 12345.67);
  EXPECT_GE(s.DiskUsedPct, 0);
  EXPECT_LE(s.DiskUsedPct, 100);
  // The graphics card through DRM.
  EXPECT_EQ(s.GPULoad, 37);
  EXPECT_EQ(s.GPUMemUsed, 3221225472.0);
  EXPECT_EQ(s.GPUMem, 17163091968.0);
  EXPECT_EQ(s.GPUTemp, 61);
  EXPECT_EQ(s.GPUPower, 45);
  EXPECT_EQ(s.GPUFan, 20);
  EXPECT_EQ(s.GPUClock, 2100);
  EXPECT_EQ(s.GPUName, "Radeon RX 7800 XT");

  // No time passed: no rates, not a division by zero.
  const SystemSample same = c->Sample();
  EXPECT_EQ(same.CPULoad, -1);
  EXPECT_EQ(same.DiskRead, -1);
  EXPECT_EQ(same.NetDown, -1);
}

TEST(SystemCollectorLinux, BackwardsAndMalformedGiveAbsent) {
  base::FakeClock clock;
  FakeMachine m(clock);
  firstState(m);
  auto c = NewCollector(m.roots);
  // Counters that go back (a reset or a replaced interface) and truncated files.
  m.write("proc/stat", "cpu  50 0 150 1050 0 0 0 0\n");
  m.write("proc/diskstats", diskLine("sda", 20, 500, 60, 15, 5000, 50, 2, 1100));
  m.write("proc/net/dev", netDev(10, 800, 0, 0));
  m.write("proc/meminfo", "MemTotal: 16777216 kB\nMemAvailable: lots\n");
  m.write("proc/uptime", "nan\n");
  clock.Advance(seconds(1));
  SystemSample s = c->Sample();
  EXPECT_EQ(s.CPULoad, -1);
  EXPECT_EQ(s.DiskRead, -1);
  EXPECT_EQ(s.DiskWrite, 1000.0 * 512);  // other counters still count
  EXPECT_EQ(s.NetDown, -1);
  EXPECT_EQ(s.NetUp, 100);
  EXPECT_EQ(s.MemTotal, 0);
  EXPECT_EQ(s.Uptime, -1);
  EXPECT_EQ(s.CPUFreqMHz, 3500);

  m.write("proc/stat", "cpu  50 0\n");
  m.write("proc/uptime", "1e300 1\n");
  m.remove("proc/meminfo");
  clock.Advance(seconds(1));
  s = c->Sample();
  EXPECT_EQ(s.CPULoad, -1);
  EXPECT_EQ(s.MemTotal, 0);
  EXPECT_GT(s.Uptime, 0);  // clamped, not undefined
  EXPECT_LT(s.Uptime, 1e15);
  EXPECT_TRUE(systemBatch(s, false).count("sys.uptime"));
}

TEST(SystemCollectorLinux, ProcessorTemperatureFromTheHottestThermalZone) {
  base::FakeClock clock;
  FakeMachine m(clock);
  struct Zone {
    const char* type;
    const char* milli;
  };
  const Zone zones[] = {
      {"acpitz", "300000"}, {"x86_pkg_temp", "47000"}, {"pch", "20000"}, {"bad", "x"}};
  int i = 0;
  for (const auto& z : zones) {
    const std::string d = "sys/class/thermal/thermal_zone" + std::to_string(i++);
    m.write(d + "/type", std::string(z.type) + "\n");
    m.write(d + "/temp", std::string(z.milli) + "\n");
  }
  auto c = NewCollector(m.roots);
  EXPECT_EQ(c->Sample().CPUTemp, 47);
  m.write("sys/class/thermal/thermal_zone1/temp", "115000\n");  // 115 °C is outside
  EXPECT_EQ(c->Sample().CPUTemp, 20);
}

TEST(DeepCollectorLinux, CountersMemoryTemperaturesAndStrings) {
  base::FakeClock clock;
  FakeMachine m(clock);
  firstState(m);
  hwmon(m);
  m.write("sys/class/thermal/thermal_zone0/type", "acpitz\n");
  m.write("sys/class/thermal/thermal_zone0/temp", "27800\n");
  m.write("sys/class/thermal/thermal_zone1/type", "x86_pkg_temp\n");
  m.write("sys/class/thermal/thermal_zone1/temp", "5000\n");
  m.write("sys/class/thermal/thermal_zone2/type", "\\_TZ.CPUZ\n");
  m.write("sys/class/thermal/thermal_zone2/temp", "119900\n");
  auto c = NewDeepCollector(m.roots);
  secondState(m);
  clock.Advance(seconds(2));
  DeepSample s = c->Sample();
  const std::map<std::string, double, std::less<>> want = {
      {"cpu.ctx", 1000},
      {"cpu.irq_rate", 500},
      {"cpu.irq_pct", 20.0 / 450 * 100},
      {"cpu.dpc_pct", 30.0 / 450 * 100},
      {"cpu.queue", 0},  // one running on two processors
      {"cpu.perf", 175},
      {"mem.commit", 12.0 * kGiB},
      {"mem.commit_limit", 20.0 * kGiB},
      {"mem.cache", 2.0 * kGiB},
      {"mem.kernel", (524288.0 + 16384 + 65536) * 1024},
      {"mem.faults", 100},
      {"mem.pages", 2},
      {"sys.handles", 1234},
      {"sys.threads", 987},
      {"disk.active", 50},
      {"disk.latency", 80.0 / 20},
      {"disk.queue", 2},
      {"cpu.core_temp", 58},
      {"cpu.tjmax", 100},
      {"disk.temp", 41.85},
      {"board.temp", 33},
      {"cpu.power", 30},
  };
  for (const auto& [k, v] : want) {
    ASSERT_TRUE(s.Num.count(k)) << k;
    EXPECT_DOUBLE_EQ(s.Num.at(k), v) << k;
  }
  EXPECT_EQ(s.Num.size(), want.size());
  EXPECT_TRUE(s.Text.empty());  // no GPU library
  EXPECT_EQ(s.Zones, (std::vector<Sensor>{{"ACPI ACPITZ", 27.8}, {"ACPI CPUZ", 119.9}}));

  // The queue counts what waits beyond the processors; the RAPL counter wraps once.
  m.write("proc/stat", "cpu  200 0 150 1050 0 20 30 0\nprocs_running 10\n");
  m.write("sys/class/powercap/intel-rapl:0/energy_uj", "262143328850\n");
  clock.Advance(seconds(1));
  c->Sample();
  m.write("sys/class/powercap/intel-rapl:0/energy_uj", "29000000\n");
  clock.Advance(seconds(1));
  s = c->Sample();
  EXPECT_EQ(s.Num.at("cpu.queue"), 8);
  EXPECT_DOUBLE_EQ(s.Num.at("cpu.power"), 29);
  EXPECT_EQ(s.Num.count("disk.active"), 1u);
  EXPECT_EQ(s.Num.at("disk.latency"), 0);  // no transfers in between

  // An unreadable energy file leaves the power out.
  m.remove("sys/class/powercap");
  clock.Advance(seconds(1));
  EXPECT_FALSE(c->Sample().Num.count("cpu.power"));
}

TEST(DeepCollectorLinux, StaticStrings) {
  base::FakeClock clock;
  FakeMachine m(clock);
  m.write("proc/cpuinfo",
          "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM)  i7-8700 "
          "CPU @ 3.20GHz\n\nprocessor\t: 1\nmodel name\t: other\n");
  m.write("sys/devices/system/cpu/cpu0/cpufreq/base_frequency", "3199999\n");
  const std::pair<int, int> topo[] = {{0, 0}, {0, 1}, {0, 0}, {0, 1}, {1, 0}};
  for (int i = 0; i < 5; ++i) {
    const std::string d = "sys/devices/system/cpu/cpu" + std::to_string(i) + "/topology/";
    m.write(d + "physical_package_id", std::to_string(topo[i].first) + "\n");
    m.write(d + "core_id", std::to_string(topo[i].second) + "\n");
  }
  m.write("etc/os-release",
          "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
          "VERSION_ID=\"12\"\n# comment\nID=debian\n");
  m.write("proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
  m.write("sys/class/dmi/id/board_vendor", "ASUSTeK COMPUTER INC.\n");
  m.write("sys/class/dmi/id/board_name", "ROG  STRIX\tB550-F GAMING\n");
  m.write("sys/class/dmi/id/bios_version", "2803\n");
  m.write("sys/class/dmi/id/bios_date", "04/27/2022\n");
  m.write("sys/class/dmi/id/sys_vendor", "System manufacturer\n");
  m.write("sys/class/dmi/id/product_name", "System Product Name\n");
  auto c = NewDeepCollector(m.roots);
  const std::map<std::string, std::string, std::less<>> want = {
      {"cpu.name", "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz"},
      {"cpu.base_mhz", "3200"},
      {"cpu.physical", "3"},
      {"sys.os_name", "Debian GNU/Linux 12 (bookworm)"},
      {"sys.os_ver", "12"},
      {"sys.os_build", "6.1.0-18-amd64"},
      {"board.name", "ASUSTeK COMPUTER INC. ROG STRIX B550-F GAMING"},
      {"bios.ver", "2803"},
      {"bios.date", "04/27/2022"},
      {"sys.model", ""},
  };
  EXPECT_EQ(c->Static(), want);

  // Nothing readable: empty texts, no counts.
  FakeMachine bare(clock);
  auto empty = NewDeepCollector(bare.roots)->Static();
  EXPECT_FALSE(empty.count("cpu.base_mhz"));
  EXPECT_FALSE(empty.count("cpu.physical"));
  EXPECT_EQ(empty.at("sys.os_name"), "");
  EXPECT_EQ(empty.at("board.name"), "");
}

// A machine whose kernel has no hardware-monitor driver loaded has no sensor: the details
// screen's sensor window says what Linux needs for them, not a Windows program.
TEST(DeepCollectorLinux, NoSensorsNamesTheKernelsDrivers) {
  base::FakeClock clock;
  FakeMachine m(clock);
  firstState(m);
  Store store(clock);
  auto tick = DeepTicks(store, clock, NewDeepCollector(m.roots));
  tick();
  EXPECT_EQ(store.Get("therm.count")->AsDouble(), 0);
  EXPECT_EQ(store.Get("therm.list")->AsString(),
            "No temperature sensors\nfound. Load your board's\nhardware-monitor drivers:\n"
            "lm-sensors' sensors-detect\nfinds them.");

  // Once a driver is there, its sensor shows.
  hwmon(m);
  clock.Advance(seconds(1));
  tick();
  EXPECT_GT(store.Get("therm.count")->AsDouble(), 0);
  EXPECT_EQ(store.Get("therm.list")->AsString().find("No temperature"), std::string::npos);
}

TEST(ExtraCollectorLinux, CoreLoadsInProcessorOrder) {
  base::FakeClock clock;
  FakeMachine m(clock);
  m.write("proc/stat",
          "cpu  0 0 0 0\ncpu10 0 0 0 100\ncpu0 0 0 0 100\ncpu1 10 0 0 90\ncpu2 5 0 0 5\n");
  auto c = newExtra(m.roots);
  m.write("proc/stat",
          "cpu  0 0 0 0\ncpu10 100 0 0 100\ncpu0 25 0 25 150\ncpu1 10 0 0 190\ncpu2 1 0 0 5\n");
  EXPECT_EQ(c->cores(), (std::vector<double>{50, 0, 0, 100}));  // cpu2 went back: 0
  EXPECT_EQ(c->cores(), (std::vector<double>{0, 0, 0, 0}));     // nothing moved
}

// children: the reaped children's user time (cutime).
void process(const FakeMachine& m, int pid, const std::string& comm, uint64_t utime, uint64_t stime,
             uint64_t residentPages, uint64_t start = 100, uint64_t children = 0) {
  const std::string d = "proc/" + std::to_string(pid) + "/";
  m.write(d + "stat", std::to_string(pid) + " (" + comm + ") S 1 1 1 0 -1 4194560 100 0 0 0 " +
                          std::to_string(utime) + " " + std::to_string(stime) + " " +
                          std::to_string(children) + " 0 20 0 1 0 " + std::to_string(start) +
                          " 1000 " + std::to_string(residentPages) + "\n");
  m.write(d + "comm", comm + "\n");
}

TEST(ExtraCollectorLinux, ProcessesNamesSharesAndMemory) {
  base::FakeClock clock;
  FakeMachine m(clock);
  m.write("proc/stat", "cpu 0 0 0 0\ncpu0 0 0 0 0\ncpu1 0 0 0 0\n");
  const long tck = ::sysconf(_SC_CLK_TCK);
  const double page = double(::sysconf(_SC_PAGESIZE));
  process(m, 1, "systemd", 0, 0, 100);
  m.symlink("proc/1/exe", "/usr/lib/systemd/systemd");
  process(m, 100, "firefox-esr", 0, 0, 1000);
  m.symlink("proc/100/exe", "/usr/lib/firefox-esr/firefox-esr (deleted)");
  process(m, 101, "Web Content", 0, 0, 500);  // a second process of the same program
  m.symlink("proc/101/exe", "/usr/lib/firefox-esr/firefox-esr");
  process(m, 102, "Chrome.EXE", 0, 0, 10);
  m.write("proc/102/cmdline", std::string("C:\\x/Tool/Chrome.EXE\0--flag\0", 28));
  process(m, 103, "chrome.exe", 0, 0, 10);
  m.write("proc/103/cmdline", std::string("/opt/chrome.exe\0", 16));
  process(m, 104, "kworker/0:1-events", 0, 0, 0);
  process(m, 105, "(sd-pam)", 0, 0, 0);  // parentheses inside the name
  m.write("proc/106/comm", "gone\n");    // exited: no stat any more
  m.mkdir("proc/self");

  auto c = newExtra(m.roots);
  auto [first, count] = c->processes();
  EXPECT_EQ(count, 7);
  std::map<std::string, ProcInfo> byName;
  for (const auto& p : first) byName[p.Name] = p;
  EXPECT_EQ(byName.size(), 6u);
  ASSERT_TRUE(byName.count("firefox-esr"));
  EXPECT_EQ(byName["firefox-esr"].Mem, 1500 * page);
  EXPECT_EQ(byName["firefox-esr"].CPU, 0);  // the first walk has no previous times
  EXPECT_TRUE(byName.count("Chrome.EXE"));
  EXPECT_TRUE(byName.count("chrome"));
  EXPECT_TRUE(byName.count("kworker/0:1-events"));
  EXPECT_TRUE(byName.count("(sd-pam)"));

  // Two seconds later on two processors: 2 s of processor time is 50 %.
  process(m, 100, "firefox-esr", uint64_t(tck), uint64_t(tck), 1000);
  process(m, 101, "Web Content", uint64_t(tck) * 3, 0, 500);
  process(m, 1, "systemd", uint64_t(tck) / 2, 0, 100);
  clock.Advance(seconds(2));
  auto [second, count2] = c->processes();
  EXPECT_EQ(count2, 7);
  byName.clear();
  for (const auto& p : second) byName[p.Name] = p;
  EXPECT_EQ(byName["firefox-esr"].CPU, 100);  // 50 % + 75 %, limited
  EXPECT_DOUBLE_EQ(byName["systemd"].CPU, 12.5);
}

TEST(ExtraCollectorLinux, Battery) {
  base::FakeClock clock;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    batteryInfo want;
  };
  const Case cases[] = {
      {"discharging",
       {{"BAT0/type", "Battery"},
        {"BAT0/present", "1"},
        {"BAT0/capacity", "57"},
        {"BAT0/status", "Discharging"},
        {"BAT0/energy_now", "50000000"},
        {"BAT0/power_now", "10000000"},
        {"AC/type", "Mains"},
        {"AC/online", "0"}},
       {true, true, false, 57, 18000}},
      {"full on mains",
       {{"BAT0/type", "Battery"},
        {"BAT0/capacity", "100"},
        {"BAT0/status", "Full"},
        {"AC/type", "Mains"},
        {"AC/online", "1"}},
       {true, true, true, 100, 0}},
      {"time from the driver",
       {{"BAT1/type", "Battery"},
        {"BAT1/capacity", "20"},
        {"BAT1/status", "Discharging"},
        {"BAT1/time_to_empty_now", "1200"}},
       {true, true, false, 20, 1200}},
      {"only a mouse",
       {{"hid-mouse/type", "Battery"}, {"hid-mouse/scope", "Device"}, {"hid-mouse/capacity", "80"}},
       {true, false, false, 0, 0}},
      {"undetermined capacity",
       {{"BAT0/type", "Battery"}, {"BAT0/capacity", "255"}},
       {true, false, false, 0, 0}},
      {"desktop", {{"AC/type", "Mains"}, {"AC/online", "1"}}, {true, false, false, 0, 0}},
  };
  for (const auto& c : cases) {
    FakeMachine m(clock);
    for (const auto& [f, v] : c.files) m.write("sys/class/power_supply/" + f, v + "\n");
    const batteryInfo b = newExtra(m.roots)->battery();
    EXPECT_EQ(b.ok, c.want.ok) << c.name;
    EXPECT_EQ(b.present, c.want.present) << c.name;
    EXPECT_EQ(b.charging, c.want.charging) << c.name;
    EXPECT_EQ(b.percent, c.want.percent) << c.name;
    EXPECT_EQ(b.secondsLeft, c.want.secondsLeft) << c.name;
  }
  FakeMachine none(clock);  // no power_supply class at all
  EXPECT_FALSE(newExtra(none.roots)->battery().ok);
}

TEST(ExtraCollectorLinux, DriveLetters) {
  base::FakeClock clock;
  FakeMachine m(clock);
  for (const char* d : {"data", "data2", "usb", "more"}) m.mkdir(d);
  m.write("hostsfile", "127.0.0.1 localhost\n");
  for (const char* dev : {"sdb1", "sdd1", "sde1"}) {
    m.write(std::string("sys/class/block/") + dev + "/removable", "0\n");
  }
  m.write("sys/class/block/sdc1/removable", "1\n");
  m.write("mounts",
          "/dev/fake-root / ext4 rw 0 0\n"
          "proc /proc proc rw 0 0\n"
          "/dev/sdb1 " +
              m.path("data") +
              " ext4 rw 0 0\n"
              "/dev/sdc1 " +
              m.path("usb") +
              " vfat rw 0 0\n"
              "/dev/sdb1 " +
              m.path("data2") +
              " ext4 rw 0 0\n"
              "/dev/sdd1 " +
              m.path("hostsfile") +
              " ext4 rw 0 0\n"
              "tmpfs /run tmpfs rw 0 0\n"
              "/dev/sde1 " +
              m.path("more") + " xfs rw 0 0\n");
  const auto drives = driveLetters(m.roots);
  ASSERT_EQ(drives.size(), 3u);
  EXPECT_EQ(drives[0].letter, 'C');
  EXPECT_EQ(drives[1].letter, 'D');
  EXPECT_EQ(drives[2].letter, 'E');
  EXPECT_EQ(drives[0].mount, "/");
  EXPECT_EQ(drives[1].mount, m.path("data"));
  EXPECT_EQ(drives[2].mount, m.path("more"));
  for (const auto& d : drives) {
    EXPECT_GT(d.total, 0) << d.letter;
    EXPECT_GE(d.free, 0) << d.letter;
    EXPECT_LE(d.free, d.total) << d.letter;
    EXPECT_GE(d.usedPct, 0) << d.letter;
    EXPECT_LE(d.usedPct, 100) << d.letter;
  }
}

TEST(ProcessNames, RulesAndCaseFolding) {
  base::FakeClock clock;
  FakeMachine m(clock);
  process(m, 10, "Vantorel Confi", 0, 0, 1);
  m.symlink("proc/10/exe", "/opt/Vantorel/Vantorel Config.exe");
  process(m, 11, "Chrome.EXE", 0, 0, 1);
  m.write("proc/11/cmdline", std::string("/opt/Chrome.EXE\0", 16));
  process(m, 12, "ÉDITEUR", 0, 0, 1);
  process(m, 13, "bash", 0, 0, 1);
  m.write("proc/13/cmdline", std::string("-bash\0", 6));
  m.mkdir("proc/14");  // exited while listed
  m.write("proc/uptime", "1 1\n");

  const auto names = processNames(m.roots.proc);
  const std::map<uint32_t, std::string> want = {
      {10, "Vantorel Config"}, {11, "Chrome.EXE"}, {12, "ÉDITEUR"}, {13, "-bash"}};
  EXPECT_EQ(names, want);
  struct Case {
    const char* name;
    bool running;
  };
  const Case cases[] = {
      {"Vantorel Config", true}, {"vantorel config", true}, {"VANTOREL CONFIG", true},
      {"Vantorel", false},       {"Chrome", false},         {"chrome.exe", true},
      {"éditeur", true},         {"-BASH", true},           {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProcessRunning(c.name, m.roots.proc), c.running) << c.name;
  }
  EXPECT_FALSE(ProcessRunning("anything", m.path("no-proc")));
  EXPECT_TRUE(processNames(m.path("no-proc")).empty());
}

// One walk serves every asker for a second; a name is read once per process, and again only
// when its pid comes back with another start time.
TEST(ProcessNames, TheTableWalksOnceAndKeepsNames) {
  base::FakeClock clock;
  FakeMachine m(clock);
  process(m, 20, "editor", 7, 3, 40);
  ProcessTable table(m.roots.proc, clock, std::chrono::seconds(1));
  auto first = table.Snapshot();
  ASSERT_EQ(first->list.size(), 1u);
  EXPECT_EQ(first->list[0].name, "editor");
  EXPECT_EQ(first->list[0].ticks, 10u);
  EXPECT_EQ(first->list[0].residentPages, 40u);

  process(m, 21, "player", 0, 0, 1);
  EXPECT_EQ(table.Snapshot(), first);  // within the second: the same walk
  clock.Advance(std::chrono::seconds(1));
  EXPECT_EQ(table.Snapshot(std::chrono::seconds(5)), first);  // a caller that can wait shares it
  m.write("proc/20/comm", "renamed\n");  // same process: its name is not read again
  process(m, 21, "player", 0, 0, 1);
  auto second = table.Snapshot();
  ASSERT_EQ(second->list.size(), 2u);
  EXPECT_EQ(second->list[0].name, "editor");
  EXPECT_EQ(second->list[1].name, "player");

  // The pid taken by a new process: its own name.
  process(m, 20, "shell", 0, 0, 1, 5000);
  clock.Advance(std::chrono::seconds(1));
  auto third = table.Snapshot();
  ASSERT_EQ(third->list.size(), 2u);
  EXPECT_EQ(third->list[0].name, "shell");
}

// A walk reads the processes that ran since their last read (their CPU clock moved) and the new
// ones, whatever the machine's busy time says; the others keep their reading until kIdleRead.
// With 2,000 quiet processes on a busy machine (its busy time far above what the processes
// account for: other work that this /proc does not show), a walk reads what woke, not the table.
TEST(ProcessNames, AWalkReadsTheProcessesThatRan) {
  base::FakeClock clock;
  FakeMachine m(clock);
  std::map<uint32_t, uint64_t> cpu;  // the processes' CPU clocks, in ns
  uint64_t busy = 1000, forks = 5000;
  // Each process that runs: its clock and (for `ticks` above 0) its stat move.
  auto run = [&](uint32_t pid, const std::string& comm, uint64_t ticks, uint64_t start = 100) {
    process(m, int(pid), comm, ticks, 0, 1, start);
    if (!cpu.contains(pid) || start != 100) ++forks;
    cpu[pid] += 1000;
  };
  constexpr uint32_t kQuiet = 2000;
  for (uint32_t pid = 1000; pid < 1000 + kQuiet; ++pid) run(pid, "sleep", 1);
  // Named from its exe link, longer than the 15 bytes of its comm.
  run(1009, "Vantorel Confi", 1);
  m.symlink("proc/1009/exe", "/opt/Vantorel/Vantorel Config");
  run(10, "worker", 0);
  ProcessTable table(m.roots.proc, clock, std::chrono::seconds(1),
                     [&](uint32_t pid) -> std::optional<uint64_t> {
                       if (auto it = cpu.find(pid); it != cpu.end()) return it->second;
                       return std::nullopt;
                     });
  std::shared_ptr<const ProcessSnapshot> snap;
  // Each walk 2 s after the last, on a machine 6 of whose 8 processors were busy meanwhile.
  auto walk = [&] {
    clock.Advance(std::chrono::seconds(2));
    busy += 6 * 2 * 100;
    m.write("proc/stat", "cpu  " + std::to_string(busy) + " 0 0 90000 0 0 0 0\nprocesses " +
                             std::to_string(forks) + "\n");
    snap = table.Snapshot();
  };
  auto find = [&](uint32_t pid) -> const ProcessStat* {
    for (const auto& p : snap->list) {
      if (p.pid == pid) return &p;
    }
    return nullptr;
  };
  auto readNow = [&] {
    std::set<uint32_t> out;
    for (const auto& p : snap->list) {
      if (p.at == snap->at) out.insert(p.pid);
    }
    return out;
  };
  using Pids = std::set<uint32_t>;

  walk();  // 2 s: the first walk reads every process
  EXPECT_EQ(readNow().size(), kQuiet + 1);
  const base::MonoTime first = snap->at;
  uint64_t worked = 0;
  for (int at = 4; at <= 10; at += 2) {
    run(10, "worker", worked += 40);
    walk();
    EXPECT_EQ(readNow(), Pids{10}) << at << " s";
    EXPECT_EQ(snap->list.size(), kQuiet + 1) << at << " s";
    EXPECT_EQ(find(10)->ticks, worked);
  }

  // 12 s: three sleepers wake, one of them for less than a clock tick, and a process starts.
  run(1005, "sleep", 9);
  run(1500, "sleep", 1);
  run(2999, "sleep", 4);
  run(50, "cc", 0);
  walk();
  EXPECT_EQ(readNow(), (Pids{50, 1005, 1500, 2999}));
  EXPECT_EQ(find(1005)->ticks, 9u);
  EXPECT_EQ(find(2999)->ticks, 4u);
  EXPECT_EQ(find(1000)->ticks, 1u);
  EXPECT_EQ(find(50)->name, "cc");

  // 14 s: the new one ended; a sleeper's pid went to a new process, whose name is read.
  m.remove("proc/50");
  cpu.erase(50);
  run(1001, "shell", 0, 5000);
  walk();
  EXPECT_EQ(readNow(), Pids{1001});
  EXPECT_EQ(find(50), nullptr);
  EXPECT_EQ(find(1001)->name, "shell");
  EXPECT_EQ(snap->list.size(), kQuiet + 1);

  // The process list is taken again only when the fork count moved: a process that appears
  // without it (which the kernel never shows) is not seen until then.
  process(m, 60, "ghost", 0, 0, 1);
  cpu[60] = 1;
  walk();
  EXPECT_EQ(find(60), nullptr);
  ++forks;
  walk();
  EXPECT_EQ(readNow(), Pids{60});
  m.remove("proc/60");
  cpu.erase(60);
  walk();  // ended: its failed read drops it, with no new listing
  EXPECT_EQ(find(60), nullptr);
  EXPECT_EQ(snap->list.size(), kQuiet + 1);

  // A process whose clock cannot be asked is read on every walk.
  cpu.erase(1002);
  for (int i = 0; i < 2; ++i) {
    walk();
    EXPECT_EQ(readNow(), Pids{1002}) << i;
  }
  cpu[1002] = 1;
  walk();  // its clock again, kept with this reading
  EXPECT_EQ(readNow(), Pids{1002});

  // Processes that never ran are read again kIdleRead after their last read, for their resident
  // size: those read by the first walk, not those read since.
  process(m, 1003, "sleep", 1, 0, 0);  // the kernel took its pages back while it slept
  while (clock.Mono() + std::chrono::seconds(2) < first + ProcessTable::kIdleRead) {
    walk();
    ASSERT_TRUE(readNow().empty());
    EXPECT_EQ(find(1003)->residentPages, 1u);
  }
  walk();
  EXPECT_EQ(find(1003)->residentPages, 0u);
  const Pids again = readNow();
  EXPECT_EQ(again.size(), kQuiet - 5);
  for (uint32_t pid : {10u, 1001u, 1002u, 1005u, 1500u, 2999u}) EXPECT_FALSE(again.contains(pid));

  // A process that runs another program (exec) keeps its pid and start time; its stat shows the
  // new comm. Each step: the processes whose stat and exe link change, and whether their clock
  // moved. A new comm is named anew; the comm seen at the last naming keeps the name unread (the
  // changed exe link does not show), whatever the name's length; one that did not run is not read.
  struct Change {
    uint32_t pid;
    const char* comm;
    uint64_t start;
    const char* exe;
    bool ran;
    const char* name;  // after the walk
  };
  const std::vector<Change> steps[] = {
      {{1006, "python3", 100, "/usr/bin/python3.12", true, "python3.12"},
       {1007, "sleep", 100, "/usr/bin/other", true, "sleep"},
       {1009, "Vantorel Confi", 100, "/opt/Other", true, "Vantorel Config"},
       {1008, "sleep", 7000, "/usr/bin/other", true, "other"},  // its pid taken by a new process
       {1010, "python3", 100, "/usr/bin/python3.12", false, "sleep"}},
      {{1006, "python3", 100, "/usr/bin/python3.13", true, "python3.12"},
       {1010, "python3", 100, "/usr/bin/python3.12", true, "python3.12"}},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    Pids ran;
    for (const Change& c : steps[i]) {
      process(m, int(c.pid), c.comm, 1, 0, 1, c.start);
      m.symlink("proc/" + std::to_string(c.pid) + "/exe", c.exe);
      if (c.start != 100) ++forks;
      if (!c.ran) continue;
      cpu[c.pid] += 1000;
      ran.insert(c.pid);
    }
    walk();
    EXPECT_EQ(readNow(), ran) << "step " << i;
    for (const Change& c : steps[i]) EXPECT_EQ(find(c.pid)->name, c.name) << c.pid;
  }
}

TEST(FileMemo, OneReadServesAPassListingsLonger) {
  base::FakeClock clock;
  FakeMachine m(clock);
  m.write("sys/cpu0/freq", "1000\n");
  m.write("sys/cpu1/freq", "2000\n");
  linuxfs::fileMemo memo(clock, std::chrono::milliseconds(250), std::chrono::seconds(10));
  const std::string freq = m.path("sys/cpu0/freq");
  EXPECT_EQ(memo.Text(freq), "1000\n");
  EXPECT_EQ(memo.List(m.path("sys")), (std::vector<std::string>{"cpu0", "cpu1"}));
  EXPECT_FALSE(memo.Exists(m.path("sys/cpu2")));

  m.write("sys/cpu0/freq", "1200\n");
  m.write("sys/cpu2/freq", "3000\n");
  clock.Advance(std::chrono::milliseconds(200));
  EXPECT_EQ(memo.Text(freq), "1000\n");  // the same pass
  clock.Advance(std::chrono::milliseconds(50));
  EXPECT_EQ(memo.Text(freq), "1200\n");
  EXPECT_EQ(memo.List(m.path("sys")).size(), 2u);  // hardware comes seldom
  EXPECT_FALSE(memo.Exists(m.path("sys/cpu2")));
  clock.Advance(std::chrono::seconds(10));
  EXPECT_EQ(memo.List(m.path("sys")).size(), 3u);
  EXPECT_TRUE(memo.Exists(m.path("sys/cpu2")));

  // A file that went away reads as absent at the next pass, not as its old text; one that is
  // missing is looked for again only with the listings.
  m.remove("sys/cpu0");
  clock.Advance(std::chrono::milliseconds(250));
  EXPECT_EQ(memo.Text(freq), std::nullopt);
  m.write("sys/cpu0/freq", "900\n");
  clock.Advance(std::chrono::seconds(5));
  EXPECT_EQ(memo.Text(freq), std::nullopt);
  clock.Advance(std::chrono::seconds(5));
  EXPECT_EQ(memo.Text(freq), "900\n");
  EXPECT_EQ(memo.openFiles(), 0u);  // plain files are opened for each read
}

TEST(FileMemo, KernelFilesStayOpenAndReadFresh) {
  base::FakeClock clock;
  linuxfs::fileMemo memo(clock, std::chrono::milliseconds(250), std::chrono::seconds(10));
  // This process's own stat: its times move while it works.
  const std::string path = "/proc/" + std::to_string(::getpid()) + "/stat";
  const auto first = memo.Text(path);
  ASSERT_TRUE(first);
  EXPECT_EQ(memo.openFiles(), 1u);
  volatile uint64_t spin = 0;
  while (linuxfs::readText(path) == first) {
    for (int k = 0; k < 1000000; ++k) spin = spin + 1;
  }
  clock.Advance(std::chrono::milliseconds(250));
  const auto second = memo.Text(path);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_EQ(memo.openFiles(), 1u);
}

TEST(FileMemo, TheMachinesReadersShareOnlyMachineFiles) {
  // A fake tree is read directly every time, so tests and other roots see every write.
  base::FakeClock clock;
  FakeMachine m(clock);
  m.write("proc/stat", "cpu 1\n");
  EXPECT_EQ(linuxfs::readText(m.path("proc/stat")), "cpu 1\n");
  m.write("proc/stat", "cpu 2\n");
  EXPECT_EQ(linuxfs::readText(m.path("proc/stat")), "cpu 2\n");
  // The processes' own folders of the real /proc are never kept: this process's state moves.
  const std::string self = "/proc/" + std::to_string(::getpid()) + "/status";
  EXPECT_NE(linuxfs::readText(self), std::nullopt);
}

// --- the GPU library, through the real binding ---

void setFakeMode(int mode) {
  void* h = ::dlopen(FAKE_NVML_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr);
  auto set = reinterpret_cast<void (*)(int)>(::dlsym(h, "fakeNvmlSetMode"));
  ASSERT_NE(set, nullptr);
  set(mode);
}

TEST(NVML, CannedLibraryThroughTheBinding) {
  setFakeMode(0);
  auto nv = openNVML({"/no/such/libnvidia-ml.so.1", FAKE_NVML_PATH});
  ASSERT_NE(nv, nullptr);
  EXPECT_EQ(nv->name(), "NVIDIA GeForce RTX 4070");
  SystemSample s;
  s.GPULoad = 99;
  nv->sample(s);
  EXPECT_EQ(s.GPUTemp, 61);
  EXPECT_EQ(s.GPULoad, 37);
  EXPECT_EQ(s.GPUMem, 12 * kGiB);
  EXPECT_EQ(s.GPUMemUsed, 3 * kGiB);
  EXPECT_EQ(s.GPUPower, 123.456);
  EXPECT_EQ(s.GPUFan, 44);
  EXPECT_EQ(s.GPUClock, 1905);
  EXPECT_EQ(s.GPUName, "NVIDIA GeForce RTX 4070");

  std::map<std::string, double, std::less<>> num;
  std::map<std::string, std::string, std::less<>> text;
  nv->deep(num, text);
  const std::map<std::string, double, std::less<>> want = {
      {"gpu.pstate", 2},        {"gpu.mem_clock", 10501}, {"gpu.clock_max", 2100},
      {"gpu.power_limit", 200}, {"gpu.pcie_gen", 4},      {"gpu.pcie_width", 16},
      {"gpu.enc", 12},          {"gpu.mem_util", 12},     {"gpu.slowdown", 93},
  };
  EXPECT_EQ(num, want);  // the library lacks the decoder procedure: only gpu.dec is missing
  EXPECT_EQ(text.at("gpu.throttle"), "THERMAL + POWER CAP");
  EXPECT_EQ(text.at("gpu.driver"), "550.54.14");
}

TEST(NVML, FailuresAndMissingLibrary) {
  EXPECT_EQ(openNVML({"/no/such/libnvidia-ml.so.1"}), nullptr);
  EXPECT_EQ(openNVML({}), nullptr);
  setFakeMode(2);
  EXPECT_EQ(openNVML({FAKE_NVML_PATH}), nullptr);  // fails to initialise
  setFakeMode(3);
  EXPECT_EQ(openNVML({FAKE_NVML_PATH}), nullptr);  // no GPU 0
  setFakeMode(1);
  auto nv = openNVML({FAKE_NVML_PATH});
  ASSERT_NE(nv, nullptr);
  EXPECT_EQ(nv->name(), "");  // a name without NUL is not read past its buffer
  std::map<std::string, double, std::less<>> num;
  std::map<std::string, std::string, std::less<>> text;
  nv->deep(num, text);
  EXPECT_FALSE(text.count("gpu.driver"));
  EXPECT_FALSE(num.count("gpu.pstate"));  // 32 means unknown
  setFakeMode(0);
  nv->deep(num, text);  // asked again until read once
  EXPECT_EQ(text.at("gpu.driver"), "550.54.14");
}

TEST(NVML, CollectorsPreferTheLibraryOverDRM) {
  setFakeMode(0);
  base::FakeClock clock;
  FakeMachine m(clock);
  drmCard(m);
  m.roots.nvml = FAKE_NVML_PATH;
  SystemSample s = NewCollector(m.roots)->Sample();
  EXPECT_EQ(s.GPUName, "NVIDIA GeForce RTX 4070");
  EXPECT_EQ(s.GPULoad, 37);
  EXPECT_EQ(s.GPUTemp, 61);
  DeepSample d = NewDeepCollector(m.roots)->Sample();
  EXPECT_EQ(d.Num.at("gpu.pstate"), 2);
  EXPECT_EQ(d.Text.at("gpu.driver"), "550.54.14");
}

// --- the real machine ---

TEST(RealMachine, SamplesTwiceSanely) {
  MachineRoots roots;
  auto sys = NewCollector(roots);
  auto deep = NewDeepCollector(roots);
  auto extra = newExtra(roots);
  extra->processes();
  for (int i = 0; i < 2; ++i) {
    const SystemSample s = sys->Sample();
    EXPECT_GT(s.MemTotal, 0);
    EXPECT_GE(s.MemUsed, 0);
    EXPECT_TRUE(s.CPULoad == -1 || (s.CPULoad >= 0 && s.CPULoad <= 100)) << s.CPULoad;
    EXPECT_GT(s.Uptime, 0);
    EXPECT_TRUE(s.DiskUsedPct >= 0 && s.DiskUsedPct <= 100) << s.DiskUsedPct;
    for (double r : {s.DiskRead, s.DiskWrite, s.NetDown, s.NetUp}) EXPECT_GE(r, -1);
    const DeepSample d = deep->Sample();
    for (const auto& [k, v] : d.Num) EXPECT_GE(v, 0) << k;
    for (double l : extra->cores()) EXPECT_TRUE(l >= 0 && l <= 100) << l;
  }
  EXPECT_FALSE(deep->Static().at("sys.os_build").empty());
  auto [apps, count] = extra->processes();
  EXPECT_GT(count, 0);
  bool self = false;
  for (const auto& a : apps) {
    EXPECT_TRUE(a.CPU >= 0 && a.CPU <= 100) << a.Name;
    self = self || a.Name == "data_test";
  }
  EXPECT_TRUE(self);
  EXPECT_TRUE(ProcessRunning("DATA_TEST"));
  EXPECT_EQ(processNames().at(uint32_t(::getpid())), "data_test");
  EXPECT_FALSE(driveLetters(roots).empty());
}

TEST(RealMachine, TheProcessTableReadsLiveProcessesThroughKeptFiles) {
  auto openFiles = [] {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n += e.is_symlink();
    return n;
  };
  auto ticksOf = [](const ProcessSnapshot& s, uint32_t pid) -> std::optional<uint64_t> {
    for (const auto& p : s.list) {
      if (p.pid == pid) return p.ticks;
    }
    return std::nullopt;
  };
  const size_t before = openFiles();
  {
    base::FakeClock clock;
    ProcessTable table("/proc", clock, std::chrono::seconds(1));
    const uint32_t self = uint32_t(::getpid());
    // A sleeping child, ended with this test however it ends.
    auto sleeper = base::Process::Start({.argv = {"/bin/sleep", "1000"},
                                         .pipe_stdin = false,
                                         .pipe_stdout = false,
                                         .death_signal = SIGKILL});
    ASSERT_TRUE(sleeper) << sleeper.error().What();
    const pid_t child = (*sleeper)->Pid();
    auto first = table.Snapshot();
    const auto t0 = ticksOf(*first, self);
    ASSERT_TRUE(t0);
    EXPECT_TRUE(ticksOf(*first, uint32_t(child)));
    EXPECT_GT(openFiles(), before);  // the stat files stay open between walks
    // The CPU clocks that tell a walk who ran: the sleeping child's stays, this process's moves.
    // The child's clock is taken once it sleeps, not while it is still on its way.
    const std::string childStat = "/proc/" + std::to_string(child) + "/stat";
    ASSERT_TRUE(testutil::Eventually([&] {
      const std::string st = linuxfs::readLine(childStat);
      const size_t close = st.rfind(')');
      return close != std::string::npos && st.compare(close, 3, ") S") == 0;
    }));
    const auto childCPU = linuxfs::processCPUTime(uint32_t(child));
    const auto selfCPU = linuxfs::processCPUTime(self);
    ASSERT_TRUE(childCPU);
    ASSERT_TRUE(selfCPU);

    // This process works until a walk of its own shows it; the kept file must show it too.
    auto fresh = [&] {
      return ticksOf(*ProcessTable("/proc", clock, base::Duration::zero()).Snapshot(), self);
    };
    volatile uint64_t spin = 0;
    while (fresh() == t0) {
      for (int k = 0; k < 1000000; ++k) spin = spin + 1;
    }
    EXPECT_EQ(linuxfs::processCPUTime(uint32_t(child)), childCPU);
    EXPECT_GT(linuxfs::processCPUTime(self), selfCPU);
    EXPECT_TRUE(linuxfs::ownProcRoot("/proc"));
    (*sleeper)->Kill();
    (*sleeper)->Wait();
    EXPECT_FALSE(linuxfs::processCPUTime(uint32_t(child)));
    clock.Advance(std::chrono::seconds(1));
    auto second = table.Snapshot();
    ASSERT_TRUE(ticksOf(*second, self));
    EXPECT_GT(*ticksOf(*second, self), *t0);
    EXPECT_FALSE(ticksOf(*second, uint32_t(child)));  // gone, and its file let go
  }
  EXPECT_EQ(openFiles(), before);
}

// A child that runs another program (exec) keeps its pid and start time: the first walk after the
// exec names it by that program. The child is a shell that execs sleep once told to.
TEST(RealMachine, AProcessThatExecsIsNamedByItsNewProgram) {
  auto shell = base::Process::Start({.argv = {"/bin/sh", "-c", "read go && exec /bin/sleep 1000"},
                                     .pipe_stdout = false,
                                     .death_signal = SIGKILL});
  ASSERT_TRUE(shell) << shell.error().What();
  const pid_t child = (*shell)->Pid();
  auto nameOf = [&](const ProcessSnapshot& s) -> std::string {
    for (const auto& p : s.list) {
      if (p.pid == uint32_t(child)) return p.name;
    }
    return "(none)";
  };
  base::FakeClock clock;
  ProcessTable table("/proc", clock, std::chrono::seconds(1));
  // The shell's own program (/bin/sh is a link to it).
  EXPECT_EQ(nameOf(*table.Snapshot()), std::filesystem::canonical("/bin/sh").filename().string());
  ASSERT_TRUE((*shell)->Write("go\n"));
  // The kernel sets the comm once the new program is in place.
  ASSERT_TRUE(
      testutil::Eventually([&] { return processComm("/proc", uint32_t(child)) == "sleep"; }));
  clock.Advance(std::chrono::seconds(1));
  EXPECT_EQ(nameOf(*table.Snapshot()), "sleep");
}

TEST(RealMachine, PingLoopback) {
  base::FakeClock clock;
  int resolves = 0;
  pinger p(clock, [&](const std::string& host) {
    ++resolves;
    return host == "loop" ? htonl(INADDR_LOOPBACK) : 0u;
  });
  if (!p.open()) GTEST_SKIP() << "no ICMP socket can be opened here (ping_group_range, no raw)";
  auto ms = p.ping("loop");
  ASSERT_TRUE(ms.has_value());
  EXPECT_GE(*ms, 0);
  EXPECT_LT(*ms, 1500);
  // The address is reused, then resolved again after ten minutes or for a new host.
  p.ping("loop");
  EXPECT_EQ(resolves, 1);
  clock.Advance(std::chrono::minutes(10) + seconds(1));
  p.ping("loop");
  EXPECT_EQ(resolves, 2);
  EXPECT_FALSE(p.ping("nowhere").has_value());
  EXPECT_FALSE(p.ping("nowhere").has_value());  // an unresolved host is tried again
  EXPECT_EQ(resolves, 4);
  ASSERT_TRUE(p.ping("loop").has_value());
  EXPECT_EQ(resolves, 5);

  pinger real(clock);
  EXPECT_TRUE(real.ping("127.0.0.1").has_value());
}

}  // namespace
}  // namespace vantorel::data
