/*
 * Builds one batch of system values per tick from a collector and publishes it. extraTick asks for
 * per-core loads on every tick, for application lists on even ticks, for battery and drives when k
 * % 5 == 1, and for the ping when k % 3 == 0, all driven by the tick counter. RunExtra owns that
 * counter, counting from 1 on a 2 s ticker, and reads the options afresh each tick. It hands every
 * batch to the store under source "system" in one SetMany, sending drive labels through Describe
 * first.
 */
#include "data/extra.h"

#include <algorithm>
#include <chrono>

#include "base/text.h"
#include "base/ticker.h"
#include "data/human.h"
#include "data/key_desc.h"

namespace vantorel::data {
namespace {

// Given to the store once, before the first tick; most per-core, per-rank and disk keys are built
// at run time and are not listed here.
constexpr KeyDesc kExtraKeys[] = {
    {"cpu.cores", "CPU logical cores", ""},
    {"cpu.core_max", "Busiest core", "%"},
    {"cpu.cores_text", "Per-core load", ""},
    {"proc.count", "Running processes", ""},
    {"proc.top", "Top apps by CPU", ""},
    {"proc.top_mem", "Top apps by memory", ""},
    {"proc.top1.name", "Busiest app", ""},
    {"proc.top1.cpu", "Busiest app CPU", "%"},
    {"proc.mem1.name", "Largest app", ""},
    {"proc.mem1.mem", "Largest app memory", "bytes"},
    {"battery.percent", "Battery", "%"},
    {"battery.charging", "Charging", ""},
    {"battery.present", "Has a battery", ""},
    {"battery.time", "Battery time left", "s"},
    {"net.ping", "Ping", "ms"},
    {"net.online", "Internet reachable", ""},
};

// Puts sep only between neighbours, so an empty list gives an empty string and a single part comes
// back unchanged.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Publishes nothing, not even the count, when the collector reports no processes. Otherwise it
// publishes up to five ranks per list, each rank with its own keys and one line of text. The
// stable sorts keep the collector's order among equal values, so of two applications at 0 % the
// earlier one ranks higher.
void addProcesses(Batch& b, extraCollector& c) {
  auto [list, count] = c.processes();
  if (count <= 0) return;
  b["proc.count"] = double(count);
  auto byCPU = list;
  std::stable_sort(byCPU.begin(), byCPU.end(),
                   [](const ProcInfo& x, const ProcInfo& y) { return x.CPU > y.CPU; });
  auto byMem = list;
  std::stable_sort(byMem.begin(), byMem.end(),
                   [](const ProcInfo& x, const ProcInfo& y) { return x.Mem > y.Mem; });
  std::vector<std::string> cpuLines, memLines;
  for (size_t n = 1; n <= 5 && n <= byCPU.size(); ++n) {
    const ProcInfo& p = byCPU[n - 1];
    const std::string k = "proc.top" + std::to_string(n);
    b[k + ".name"] = p.Name;
    b[k + ".cpu"] = round1(p.CPU);
    // The text rounds to whole percent, so 12.34 shows as "12%", while the key keeps one decimal
    // (12.3).
    cpuLines.push_back(trunc(p.Name) + "  " + base::FormatFixed(p.CPU, 0) + "%");
  }
  for (size_t n = 1; n <= 5 && n <= byMem.size(); ++n) {
    const ProcInfo& p = byMem[n - 1];
    const std::string k = "proc.mem" + std::to_string(n);
    b[k + ".name"] = p.Name;
    b[k + ".mem"] = p.Mem;
    memLines.push_back(trunc(p.Name) + "  " + HumanBytes(p.Mem));
  }
  b["proc.top"] = join(cpuLines, "\n");
  b["proc.top_mem"] = join(memLines, "\n");
}

}  // namespace

// Counts code points, not bytes, so a name of 13 two-byte letters stays whole. At 14 or more it
// keeps 12 and appends the ellipsis, 13 code points in all.
std::string trunc(std::string_view name) {
  if (base::RuneCount(name) <= 13) return std::string(name);
  return base::FirstRunes(name, 12) + "…";
}

// Each group runs on its own residue of k. With k = 6, 6 % 2 == 0 and 6 % 3 == 0 bring processes
// and ping, and 6 % 5 == 1 brings battery and drives. A group whose tick it is not leaves its keys
// out of the batch entirely.
Batch extraTick(int64_t k, const ExtraOptions& o, extraCollector& c,
                std::vector<keyLabel>* labels) {
  Batch b;
  if (auto loads = c.cores(); !loads.empty()) {
    b["cpu.cores"] = double(loads.size());
    // mx starts at 0, so loads are taken as non-negative. Every core gets its own key, but the
    // text keeps only the first 16.
    double mx = 0;
    std::vector<std::string> first;
    for (size_t i = 0; i < loads.size(); ++i) {
      b["cpu.core." + std::to_string(i)] = round1(loads[i]);
      mx = std::max(mx, loads[i]);
      if (i < 16) first.push_back(base::FormatFixed(loads[i], 0));
    }
    b["cpu.core_max"] = round1(mx);
    b["cpu.cores_text"] = join(first, " ");
  }
  if (o.Processes && k % 2 == 0) addProcesses(b, c);
  if (k % 5 == 1) {
    const batteryInfo bat = c.battery();
    if (bat.ok) {
      b["battery.present"] = bat.present;
      if (bat.present) {
        b["battery.percent"] = bat.percent;
        b["battery.charging"] = bat.charging;
        if (bat.secondsLeft > 0) b["battery.time"] = bat.secondsLeft;
      }
    }
    for (const auto& d : c.drives()) {
      const std::string key = std::string("disk.") + d.letter;
      b[key + ".percent"] = round1(d.usedPct);
      b[key + ".free"] = d.free;
      b[key + ".total"] = d.total;
      // Labels are gathered only when the caller passes a vector and the platform gives the drive
      // a name; otherwise the disk keys go out undescribed.
      if (const std::string name = driveName(d); labels && !name.empty()) {
        labels->push_back({key + ".percent", name + " used", "%"});
        labels->push_back({key + ".free", name + " free", "bytes"});
        labels->push_back({key + ".total", name + " size", "bytes"});
      }
    }
  }
  if (!o.PingHost.empty() && k % 3 == 0) {
    if (auto ms = c.ping(o.PingHost)) {
      b["net.ping"] = round1(*ms);
      b["net.online"] = true;
    } else {
      b["net.online"] = false;
    }
  }
  return b;
}

void RunExtra(const base::Context& ctx, Store& store, const std::function<ExtraOptions()>& options,
              base::Clock& clock, std::unique_ptr<extraCollector> collector) {
  describeKeys(store, kExtraKeys);
  // A null collector is replaced by the platform's own, and it is closed once runTicker returns.
  if (!collector) collector = newExtra();
  int64_t k = 0;
  std::vector<keyLabel> labels, described;
  base::runTicker(ctx, clock, std::chrono::seconds(2), [&] {
    ++k;
    // A changed PingHost or Processes switch takes effect on the next tick; a null function gives
    // the defaults, with ping off and processes on.
    const ExtraOptions o = options ? options() : ExtraOptions{};
    labels.clear();
    Batch b = extraTick(k, o, *collector, &labels);
    // Described before the values arrive, and again only when a mount point changes.
    if (labels != described) {
      for (const auto& l : labels) store.Describe(l.key, l.label, l.unit);
      described = labels;
    }
    // All of a tick's values go in one call, after any descriptions, so the store sees one update
    // per tick.
    store.SetMany("system", b);
  });
  collector->close();
}

}  // namespace vantorel::data
