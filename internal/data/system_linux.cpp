// The system sampler's collector on Linux: /proc for load, memory, disks, network and uptime,
// /sys for clocks, temperatures and the graphics card, statvfs for the system drive.
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>

#include "base/text.h"
#include "data/nvml.h"
#include "data/procfs_linux.h"
#include "data/system.h"

namespace vantorel::data {
namespace {

using namespace linuxfs;

// Floating seconds between two readings, the divisor of every rate.
double seconds(base::Duration d) { return std::chrono::duration<double>(d).count(); }

// The summed rates of the names present in both readings; absent when a counter went backwards
// or nothing was counted.
template <class Map, class Get>
std::optional<double> summedRate(const Map& a, const Map& b, double secs, Get get) {
  double sum = 0;
  bool any = false;
  // Names found in only one reading are skipped, so a disk or interface that appears or vanishes
  // between ticks adds nothing; a single failed rate discards the whole sum.
  for (const auto& [name, cur] : b) {
    auto it = a.find(name);
    if (it == a.end()) continue;
    auto r = rate(get(it->second), get(cur), secs);
    if (!r) return std::nullopt;
    sum += *r;
    any = true;
  }
  if (!any) return std::nullopt;
  return sum;
}

// Keeps the previous /proc counters in prev_, so each Sample gives rates over the time since the
// last call; the first reading is taken in the constructor.
class linuxCollector : public Collector {
 public:
  // clock_ is bound through r_, which is declared before it and so is already built.
  explicit linuxCollector(MachineRoots roots) : r_(std::move(roots)), clock_(r_.clk()) {
    prev_ = read();
    // NVML is opened once; when it cannot be opened, each Sample falls back to readDRM.
    nv_ = openNVML({r_.nvml});
  }

  void Close() override {}

  SystemSample Sample() override {
    SystemSample s;
    const Reading cur = read();
    const double secs = seconds(cur.at - prev_.at);
    if (prev_.stat.all && cur.stat.all) {
      if (auto sh = cpuShares(*prev_.stat.all, *cur.stat.all)) s.CPULoad = sh->busy;
    }
    if (auto f = meanCPUFreqMHz(r_.sys)) s.CPUFreqMHz = *f;
    s.CPUTemp = cpuTemp();
    readMemory(s);
    readUptime(s);
    struct statvfs v {};
    // Used blocks are the total minus f_bfree: 1000 blocks with 250 free gives 75.
    if (::statvfs(r_.fsRoot.c_str(), &v) == 0 && v.f_blocks > 0) {
      s.DiskUsedPct = double(v.f_blocks - v.f_bfree) / double(v.f_blocks) * 100;
    }
    if (auto x = summedRate(prev_.disks, cur.disks, secs,
                            [](const DiskStat& d) { return d.sectorsRead; })) {
      // /proc/diskstats counts 512-byte sectors whatever the device's own sector size.
      s.DiskRead = *x * 512;
    }
    if (auto x = summedRate(prev_.disks, cur.disks, secs,
                            [](const DiskStat& d) { return d.sectorsWritten; })) {
      s.DiskWrite = *x * 512;
    }
    if (auto x = summedRate(prev_.net, cur.net, secs, [](const NetCounters& c) { return c.rx; })) {
      s.NetDown = *x;
    }
    if (auto x = summedRate(prev_.net, cur.net, secs, [](const NetCounters& c) { return c.tx; })) {
      s.NetUp = *x;
    }
    // Replaced only after every rate has read the old counters.
    prev_ = cur;
    if (nv_) {
      // Only the card fields that readDRM found are set; the rest stay -1.
      nv_->sample(s);
    } else if (auto card = readDRM(r_.sys)) {
      if (card->busy) s.GPULoad = *card->busy;
      if (card->vramUsed) s.GPUMemUsed = *card->vramUsed;
      if (card->vramTotal) s.GPUMem = *card->vramTotal;
      if (card->temp) s.GPUTemp = *card->temp;
      if (card->powerW) s.GPUPower = *card->powerW;
      if (card->fanPct) s.GPUFan = *card->fanPct;
      if (card->clockMHz) s.GPUClock = *card->clockMHz;
      s.GPUName = card->name;
    }
    return s;
  }

 private:
  struct Reading {
    base::MonoTime at;
    ProcStat stat;
    std::map<std::string, DiskStat> disks;
    std::map<std::string, NetCounters> net;
  };

  Reading read() {
    Reading x;
    x.at = clock_.Mono();
    if (auto t = readText(r_.proc + "/stat")) x.stat = parseProcStat(*t);
    if (auto t = readText(r_.proc + "/diskstats")) x.disks = parseDiskstats(*t, r_.sys);
    if (auto t = readText(r_.proc + "/net/dev")) x.net = parseNetDev(*t);
    return x;
  }

  // A processor chip of hwmon, else the hottest thermal zone within 5 to 115 °C.
  double cpuTemp() {
    if (auto c = readHwmon(r_.sys).cpu) return *c;
    double best = -1;
    for (const auto& z : thermalZones(r_.sys)) {
      // The open bounds drop zones that read 0 or implausibly hot.
      if (z.C > 5 && z.C < 115 && z.C > best) best = z.C;
    }
    return best;
  }

  void readMemory(SystemSample& s) {
    auto t = readText(r_.proc + "/meminfo");
    if (!t) return;
    auto m = parseMeminfo(*t);
    auto total = m.find("MemTotal");
    if (total == m.end() || total->second <= 0) return;
    double avail = -1;
    if (auto a = m.find("MemAvailable"); a != m.end()) {
      avail = a->second;
    } else if (m.count("MemFree")) {
      avail = m["MemFree"] + m["Buffers"] + m["Cached"];  // kernels before 3.14
    }
    // An available amount that is negative or above MemTotal leaves both fields 0, which
    // systemBatch takes as unreadable memory.
    if (avail < 0 || avail > total->second) return;
    s.MemTotal = total->second;
    s.MemUsed = total->second - avail;
  }

  void readUptime(SystemSample& s) {
    const std::string line = readLine(r_.proc + "/uptime");
    auto f = fields(line);
    if (f.empty()) return;
    // The first field is seconds since boot; 1234.5678 becomes 1234567 ms, stored as 1234.567 s.
    auto v = parseNumber(f[0]);
    if (!v || *v <= 0) return;
    // Kept in whole milliseconds within a sane range, whatever the file says.
    s.Uptime = double(base::SafeInt(*v * 1000, 0, int64_t(1) << 50)) / 1000;
  }

  MachineRoots r_;
  base::Clock& clock_;
  Reading prev_;
  std::unique_ptr<nvml> nv_;
};

}  // namespace

std::string hostName() {
  char host[256] = {};
  // One byte is held back and the buffer is zeroed, so the name stays terminated even if
  // gethostname truncates it.
  if (::gethostname(host, sizeof host - 1) != 0) return "";
  return host;
}

std::unique_ptr<Collector> NewCollector(const MachineRoots& roots) {
  // The Linux collector, built from the given roots.
  return std::make_unique<linuxCollector>(roots);
}

}  // namespace vantorel::data
