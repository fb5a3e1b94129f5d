// The details sampler's collector on Linux: /proc for the kernel counters and memory, /sys for
// clocks, temperatures, RAPL energy and firmware strings, os-release for the system's name.
#include <algorithm>
#include <chrono>
#include <set>

#include "base/text.h"
#include "data/deep.h"
#include "data/nvml.h"
#include "data/procfs_linux.h"

namespace vantorel::data {
namespace {

using namespace linuxfs;

// KEY=value lines with optional shell quoting.
std::map<std::string, std::string, std::less<>> parseOSRelease(std::string_view text) {
  // Each line is trimmed before it is split at its first '='.
  std::map<std::string, std::string, std::less<>> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view l = base::TrimSpace(text.substr(pos, nl - pos));
    pos = nl + 1;
    const size_t eq = l.find('=');
    // Blank lines, lines starting with '#' and lines without '=' are skipped.
    if (l.empty() || l[0] == '#' || eq == std::string_view::npos) continue;
    std::string_view v = l.substr(eq + 1);
    std::string val;
    // A value wrapped in matching quotes loses them. Inside double quotes a backslash makes the
    // next character literal, so "a \"b\"" reads a "b"; single-quoted text is kept as it is.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
      const char q = v.front();
      v = v.substr(1, v.size() - 2);
      for (size_t i = 0; i < v.size(); ++i) {
        if (q == '"' && v[i] == '\\' && i + 1 < v.size()) ++i;
        val += v[i];
      }
    } else {
      val = std::string(v);
    }
    // A later duplicate key replaces an earlier one.
    out[std::string(l.substr(0, eq))] = val;
  }
  return out;
}

// One snapshot of the cumulative counters, stamped with the monotonic clock; every rate in Sample
// comes from two consecutive readings.
struct Reading {
  base::MonoTime at;
  ProcStat stat;
  std::map<std::string, uint64_t, std::less<>> vm;
  std::map<std::string, DiskStat> disks;
  std::optional<Energy> energy;
};

class linuxDeep : public DeepCollector {
 public:
  // r_ is declared before clock_, so the roots exist when clock_ binds to their clock. The first
  // reading is taken here so that the first Sample already has a baseline, and the CPU count used
  // for the queue is at least 1.
  explicit linuxDeep(MachineRoots roots) : r_(std::move(roots)), clock_(r_.clk()) {
    prev_ = read();
    ncpu_ = std::max<size_t>(1, prev_.stat.cores.size());
    // The handle may be null when the library cannot be opened; Sample checks it before use.
    nv_ = openNVML({r_.nvml});
  }

  void Close() override {}

  // Each call compares a fresh reading with the previous one, then keeps the fresh reading as the
  // next baseline.
  DeepSample Sample() override {
    DeepSample s;
    auto& n = s.Num;
    const Reading cur = read();
    const double secs = std::chrono::duration<double>(cur.at - prev_.at).count();

    // A rate is set only when both readings have the counter and rate() gives a value.
    if (prev_.stat.ctxt && cur.stat.ctxt) {
      if (auto v = rate(*prev_.stat.ctxt, *cur.stat.ctxt, secs)) n["cpu.ctx"] = *v;
    }
    if (prev_.stat.intr && cur.stat.intr) {
      if (auto v = rate(*prev_.stat.intr, *cur.stat.intr, secs)) n["cpu.irq_rate"] = *v;
    }
    if (prev_.stat.all && cur.stat.all) {
      // The kernel's irq and softirq shares fill the interrupt-time and DPC-time keys.
      if (auto sh = cpuShares(*prev_.stat.all, *cur.stat.all)) {
        n["cpu.irq_pct"] = sh->irq;
        n["cpu.dpc_pct"] = sh->softirq;
      }
    }
    if (cur.stat.procsRunning) {
      // Counts runnable processes beyond one per CPU, floored at 0: 10 running on 8 CPUs gives 2.
      n["cpu.queue"] = std::max(0.0, double(*cur.stat.procsRunning) - double(ncpu_));
    }
    if (auto f = meanCPUFreqMHz(r_.sys)) {
      // The mean current frequency as a share of the nominal clock: 4420 over 3800 MHz gives about
      // 116.3.
      if (auto base = nominalMHz(r_.sys)) n["cpu.perf"] = *f / *base * 100;
    }

    if (auto t = readText(r_.proc + "/meminfo")) {
      auto m = parseMeminfo(*t);
      auto copy = [&](const char* from, const char* to) {
        if (auto it = m.find(from); it != m.end()) n[to] = it->second;
      };
      copy("Committed_AS", "mem.commit");
      copy("CommitLimit", "mem.commit_limit");
      copy("Cached", "mem.cache");
      // Kernel memory is the sum of slab, kernel stacks and page tables, and is written only when
      // all three are present.
      if (m.count("Slab") && m.count("KernelStack") && m.count("PageTables")) {
        n["mem.kernel"] = m["Slab"] + m["KernelStack"] + m["PageTables"];
      }
    }
    // Per-second rate of a vmstat counter that is present in both readings; all faults feed
    // mem.faults and major faults feed mem.pages.
    auto vmRate = [&](const char* key, const char* to) {
      auto a = prev_.vm.find(key);
      auto b = cur.vm.find(key);
      if (a == prev_.vm.end() || b == cur.vm.end()) return;
      if (auto v = rate(a->second, b->second, secs)) n[to] = *v;
    };
    vmRate("pgfault", "mem.faults");
    vmRate("pgmajfault", "mem.pages");
    const std::string files = readLine(r_.proc + "/sys/fs/file-nr");
    if (auto f = fields(files); !f.empty()) {
      // The first field of file-nr, the allocated file handles, stands in for open handles.
      if (auto v = parseU64(f[0])) n["sys.handles"] = double(*v);
    }
    const std::string load = readLine(r_.proc + "/loadavg");
    if (auto f = fields(load); f.size() >= 4) {
      // The fourth loadavg field reads running/total. The number after the slash, e.g. 1234 in
      // "2/1234", becomes the thread count.
      const size_t slash = f[3].find('/');
      if (slash != std::string_view::npos) {
        if (auto v = parseU64(f[3].substr(slash + 1))) n["sys.threads"] = double(*v);
      }
    }
    diskValues(cur, secs, n);

    // These temperatures and the RAPL power below fill the plug-in keys that deepBatch may
    // withhold.
    const HwmonTemps hw = readHwmon(r_.sys);
    if (hw.cpuCore) n["cpu.core_temp"] = *hw.cpuCore;
    if (hw.tjmax) n["cpu.tjmax"] = *hw.tjmax;
    if (hw.disk) n["disk.temp"] = *hw.disk;
    if (hw.board) n["board.temp"] = *hw.board;
    if (prev_.energy && cur.energy) {
      if (auto w = energyWatts(*prev_.energy, *cur.energy, secs)) n["cpu.power"] = *w;
    }
    for (const auto& z : thermalZones(r_.sys)) {
      // Zones outside 5–120 °C, both ends excluded, are left out.
      if (z.C > 5 && z.C < 120) s.Zones.push_back(z);
    }
    if (nv_) nv_->deep(s.Num, s.Text);
    // The current reading becomes the baseline only after every delta above has used the old one.
    prev_ = cur;
    return s;
  }

  std::map<std::string, std::string, std::less<>> Static() override {
    std::map<std::string, std::string, std::less<>> m;
    std::string model;
    if (auto t = readText(r_.proc + "/cpuinfo")) {
      size_t pos = 0;
      // The loop stops at the first "model name" line.
      while (pos < t->size() && model.empty()) {
        size_t nl = t->find('\n', pos);
        if (nl == std::string::npos) nl = t->size();
        std::string_view l(t->data() + pos, nl - pos);
        pos = nl + 1;
        const size_t colon = l.find(':');
        if (colon != std::string_view::npos &&
            base::TrimSpace(l.substr(0, colon)) == "model name") {
          model = std::string(base::TrimSpace(l.substr(colon + 1)));
        }
      }
    }
    // Set even when empty; DeepTicks drops empty statics.
    m["cpu.name"] = model;
    if (auto mhz = nominalMHz(r_.sys)) m["cpu.base_mhz"] = std::to_string(base::SafeRound(*mhz));
    if (size_t cores = physicalCores(); cores > 0) m["cpu.physical"] = std::to_string(cores);

    auto os = readText(r_.etc + "/os-release");
    // A fallback path relative to the etc root, used when etc holds no os-release.
    if (!os) os = readText(r_.etc + "/../usr/lib/os-release");
    const auto rel = parseOSRelease(os.value_or(""));
    auto get = [&](const char* k) {
      auto it = rel.find(k);
      return it == rel.end() ? std::string() : it->second;
    };
    m["sys.os_name"] = get("PRETTY_NAME");
    m["sys.os_ver"] = get("VERSION_ID");
    m["sys.os_build"] = readLine(r_.proc + "/sys/kernel/osrelease");

    const std::string dmi = r_.sys + "/class/dmi/id/";
    // Joins two DMI files with a blank and trims the result, so a missing file leaves only the
    // other file's text.
    auto two = [&](const char* a, const char* b) {
      return std::string(base::TrimSpace(readLine(dmi + a) + " " + readLine(dmi + b)));
    };
    m["board.name"] = two("board_vendor", "board_name");
    m["bios.ver"] = readLine(dmi + "bios_version");
    m["bios.date"] = readLine(dmi + "bios_date");
    std::string pc = two("sys_vendor", "product_name");
    const std::string low = base::ToLowerASCII(pc);
    // Placeholder strings, compared in lower case, clear the model.
    if (low.find("to be filled") != std::string::npos ||
        low.find("system product") != std::string::npos) {
      pc.clear();
    }
    m["sys.model"] = pc;
    // Every static is collapsed, so doubled blanks from firmware compare and print as single ones.
    for (auto& [k, v] : m) v = collapseSpace(v);
    return m;
  }

 private:
  Reading read() {
    Reading x;
    x.at = clock_.Mono();
    if (auto t = readText(r_.proc + "/stat")) x.stat = parseProcStat(*t);
    // Only the two fault counters are kept from vmstat.
    if (auto t = readText(r_.proc + "/vmstat")) x.vm = parseVmstat(*t, {"pgfault", "pgmajfault"});
    if (auto t = readText(r_.proc + "/diskstats")) x.disks = parseDiskstats(*t, r_.sys);
    x.energy = readEnergy(r_.sys);
    return x;
  }

  void diskValues(const Reading& cur, double secs,
                  std::map<std::string, double, std::less<>>& n) const {
    if (cur.disks.empty()) return;
    double queue = 0;
    // The queue is the sum of requests in flight now, so it needs no previous reading.
    for (const auto& [name, d] : cur.disks) queue += double(d.inFlight);
    n["disk.queue"] = queue;
    uint64_t io = 0, ops = 0, opMs = 0;
    size_t count = 0;
    for (const auto& [name, d] : cur.disks) {
      auto it = prev_.disks.find(name);
      // A disk with no entry in the previous reading has no baseline and is skipped.
      if (it == prev_.disks.end()) continue;
      const DiskStat& p = it->second;
      if (d.msIO < p.msIO || d.reads < p.reads || d.writes < p.writes ||
          d.msReading < p.msReading || d.msWriting < p.msWriting) {
        return;  // a counter went backwards: no activity values this time
      }
      io += d.msIO - p.msIO;
      ops += (d.reads - p.reads) + (d.writes - p.writes);
      opMs += (d.msReading - p.msReading) + (d.msWriting - p.msWriting);
      ++count;
    }
    // With no disk that has a baseline, or no elapsed time, no activity values are written. The
    // busy milliseconds are divided by the elapsed milliseconds times the disk count: two disks,
    // one second and 700 ms busy in total give 700 / 2000 = 35%.
    if (count == 0 || !(secs > 0)) return;
    // The mean busy share of the disks, as a total over all disks reports it.
    n["disk.active"] = std::clamp(double(io) / (secs * 1000 * double(count)) * 100, 0.0, 100.0);
    // The mean time per completed operation: 42 ms over 10 reads and writes gives 4.2 ms, and no
    // operations give 0.
    n["disk.latency"] = ops > 0 ? double(opMs) / double(ops) : 0.0;
  }

  // Counts distinct (package, core) pairs among the cpuN directories, so logical CPUs that share a
  // core count once. Names such as "cpufreq" fail the numeric check.
  size_t physicalCores() const {
    std::set<std::pair<int64_t, int64_t>> cores;
    const std::string base = r_.sys + "/devices/system/cpu";
    for (const auto& name : listDir(base)) {
      if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 ||
          !parseU64(std::string_view(name).substr(3))) {
        continue;
      }
      auto pkg = readInt(base + "/" + name + "/topology/physical_package_id");
      auto core = readInt(base + "/" + name + "/topology/core_id");
      if (pkg && core) cores.insert({*pkg, *core});
    }
    return cores.size();
  }

  MachineRoots r_;
  base::Clock& clock_;
  // The previous reading, replaced at the end of each Sample.
  Reading prev_;
  size_t ncpu_ = 1;
  std::unique_ptr<nvml> nv_;
};

}  // namespace

std::unique_ptr<DeepCollector> NewDeepCollector(const MachineRoots& roots) {
  return std::make_unique<linuxDeep>(roots);
}

}  // namespace vantorel::data
