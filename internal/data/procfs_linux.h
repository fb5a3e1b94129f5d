// Parsers and readers of /proc and /sys for the Linux collectors. Every parser takes the file's
// text, so malformed or truncated lines give "absent" rather than a wrong number.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "data/thermal.h"

namespace vantorel::data::linuxfs {

// The machine's files that several samplers read in one pass (the system and detail samplers
// both read /proc/stat, meminfo, diskstats, the clocks and the sensors): one read serves every
// caller within textAge. Folder listings, whether a path exists and which files are missing
// change only when hardware comes or goes, so they are kept for listAge. Files of /proc and
// /sys stay open and are read again from their start: the kernel makes their text anew on
// every such read, and the path is not walked every second.
class fileMemo {
 public:
  fileMemo(base::Clock& clock, base::Duration textAge, base::Duration listAge);
  ~fileMemo();
  fileMemo(const fileMemo&) = delete;
  fileMemo& operator=(const fileMemo&) = delete;
  std::optional<std::string> Text(const std::string& path);
  size_t openFiles() const;
  std::vector<std::string> List(const std::string& path);
  bool Exists(const std::string& path);

 private:
  template <class T>
  struct kept {
    base::MonoTime at;
    T v;
  };
  template <class T>
  using table = std::unordered_map<std::string, kept<T>>;
  // The kept value while it is younger than age(value), else read anew.
  template <class T, class Age, class Read>
  T get(table<T>& m, const std::string& path, Age age, Read read);

  // The text through the kept descriptor, else a fresh open (kept when it is a kernel file).
  std::optional<std::string> readKept(const std::string& path);

  static constexpr size_t kKeptMax = 128;  // some fifty are read every second
  base::Clock& clock_;
  const base::Duration textAge_, listAge_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, int> fds_;
  table<std::optional<std::string>> texts_;
  table<std::vector<std::string>> lists_;
  table<bool> exists_;
};

// The readers below go through one shared memo for files of the real /proc and /sys (except
// the processes' own folders), and read every other path directly.

// The first line of a small file, trimmed; empty when it cannot be read.
std::string readLine(const std::string& path);
// The whole file (up to 4 MiB); nullopt when it cannot be read.
std::optional<std::string> readText(const std::string& path);
// The file's first line as a whole number.
std::optional<int64_t> readInt(const std::string& path);
// The entries of a folder (names only, without "." and ".."), sorted; empty when unreadable.
std::vector<std::string> listDir(const std::string& path);
bool exists(const std::string& path);

// The CPU time a process has used so far, all its threads (ended ones too), in nanoseconds: its
// CPU clock, one call and no file. It moves whenever the process runs at all, even for less
// than a clock tick. nullopt when the process is gone.
std::optional<uint64_t> processCPUTime(uint32_t pid);
// Whether procRoot is the /proc of this program's own process namespace, whose pids the CPU
// clocks above take.
bool ownProcRoot(const std::string& procRoot);
// The machine's count of started processes and threads (<procRoot>/stat, read afresh): while it
// stands, no process has started, and a listing of the processes taken since is still whole but
// for those that ended. nullopt when unknown.
std::optional<uint64_t> forkCount(const std::string& procRoot);

std::optional<uint64_t> parseU64(std::string_view s);
std::optional<double> parseNumber(std::string_view s);
// Splits at runs of blanks and tabs.
std::vector<std::string_view> fields(std::string_view line);
// The views would outlive a temporary text.
std::vector<std::string_view> fields(std::string&& line) = delete;

// One "cpu" line of /proc/stat, in clock ticks.
struct CPUTimes {
  uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  uint64_t total() const { return user + nice + system + idle + iowait + irq + softirq + steal; }
  uint64_t idleAll() const { return idle + iowait; }
};
struct ProcStat {
  std::optional<CPUTimes> all;
  std::map<int, CPUTimes> cores;  // by processor number
  std::optional<uint64_t> ctxt, intr, procsRunning;
  std::optional<uint64_t> forks;  // processes and threads started since boot ("processes")
};
ProcStat parseProcStat(std::string_view text);

// Shares of the time between two readings, in percent; nullopt when a counter went backwards
// or no time passed.
struct CPUShares {
  double busy = 0, irq = 0, softirq = 0;
};
std::optional<CPUShares> cpuShares(const CPUTimes& a, const CPUTimes& b);

// "Key: value [kB]" lines of /proc/meminfo (in bytes) and "key value" lines of /proc/vmstat.
std::map<std::string, double, std::less<>> parseMeminfo(std::string_view text);
// `only`, when given, names the keys to keep (vmstat has some 180 lines).
std::map<std::string, uint64_t, std::less<>> parseVmstat(
    std::string_view text, std::initializer_list<std::string_view> only = {});

// One whole disk of /proc/diskstats.
struct DiskStat {
  uint64_t reads = 0, sectorsRead = 0, msReading = 0;
  uint64_t writes = 0, sectorsWritten = 0, msWriting = 0;
  uint64_t inFlight = 0, msIO = 0;
};
// Only the devices that are whole physical disks: those with <sys>/block/<name>/device.
std::map<std::string, DiskStat> parseDiskstats(std::string_view text, const std::string& sys);

// Received and sent bytes per interface of /proc/net/dev, loopback left out.
struct NetCounters {
  uint64_t rx = 0, tx = 0;
};
std::map<std::string, NetCounters> parseNetDev(std::string_view text);

// (b - a) / seconds, or nullopt when the counter went backwards or no time passed.
std::optional<double> rate(uint64_t a, uint64_t b, double seconds);

// The mean of the processors' scaling_cur_freq in MHz.
std::optional<double> meanCPUFreqMHz(const std::string& sys);
// base_frequency (kHz) of processor 0, else the ACPI nominal frequency, in MHz.
std::optional<double> nominalMHz(const std::string& sys);

// The ACPI thermal zones in degrees Celsius, named by zoneName, sorted by name.
std::vector<Sensor> thermalZones(const std::string& sys);

// What the hwmon chips say, in degrees Celsius.
struct HwmonTemps {
  std::optional<double> cpu;      // package (or the chip's main sensor) of a processor chip
  std::optional<double> cpuCore;  // the hottest core
  std::optional<double> tjmax;    // the critical value of the processor's sensor
  std::optional<double> disk;     // nvme or drivetemp, the hottest
  std::optional<double> board;    // a sensor that a board chip labels as the board's
};
HwmonTemps readHwmon(const std::string& sys);

// The first graphics card of DRM sysfs with what it reports.
struct DRMCard {
  std::optional<double> busy;                 // percent
  std::optional<double> vramUsed, vramTotal;  // bytes
  std::optional<double> temp;                 // °C
  std::optional<double> powerW;
  std::optional<double> fanPct;
  std::optional<double> clockMHz;
  std::string name;
};
std::optional<DRMCard> readDRM(const std::string& sys);

// The RAPL energy counter of the first package in microjoules, with its wrap range.
struct Energy {
  uint64_t uj = 0;
  uint64_t range = 0;
};
std::optional<Energy> readEnergy(const std::string& sys);
// Watts between two readings over the seconds, allowing one wrap of the counter.
std::optional<double> energyWatts(const Energy& a, const Energy& b, double seconds);

}  // namespace vantorel::data::linuxfs
