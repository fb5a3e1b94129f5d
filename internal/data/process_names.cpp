/*
 * Answers process questions from a walk of the process list. Processes chooses between the
 * machine's shared table and a one-off walk, and ProcessRunning and processNames read its list.
 */
#include "data/process_names.h"

#include "base/unicode_case.h"

namespace vantorel::data {

std::string stripExe(std::string_view name) {
  // "app.exe" becomes "app"; ".exe" alone becomes "".
  if (name.size() >= 4 && name.substr(name.size() - 4) == ".exe") name.remove_suffix(4);
  return std::string(name);
}

bool ProcessRunning(std::string_view name, const std::string& procRoot, base::Duration within) {
  const auto snap = Processes(procRoot, within);  // named: the loop must not outlive it
  for (const ProcessStat& p : snap->list) {
    if (base::EqualFold(p.name, name)) return true;
  }
  return false;
}

std::map<uint32_t, std::string> processNames(const std::string& procRoot) {
  std::map<uint32_t, std::string> out;
  const auto snap = Processes(procRoot);
  for (const ProcessStat& p : snap->list) out.emplace(p.pid, p.name);
  return out;
}

std::shared_ptr<const ProcessSnapshot> Processes(const std::string& procRoot,
                                                 base::Duration within) {
  // Only the exact string "/proc" uses the shared table; any other root, even "/proc/", is walked
  // afresh on every call.
  if (procRoot == "/proc") {
    // Every sampler asks at its own pace; one walk a second serves them all.
    static ProcessTable machine("/proc", base::SystemClock(), std::chrono::seconds(1));
    return machine.Snapshot(within);
  }
  // The temporary table walks once and is destroyed, but the returned snapshot lives on through
  // its shared pointer.
  return ProcessTable(procRoot, base::SystemClock(), base::Duration::zero()).Snapshot();
}

}  // namespace vantorel::data
