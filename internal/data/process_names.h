// Running processes by executable name: the process-name map that the network watch and the
// process check share.
//
// A name is the executable's file name as the user knows it: on Linux the base name of the
// /proc/<pid>/exe target (" (deleted)" removed), else the base name of argv[0], else the
// kernel's short comm (cut to 15 bytes, so used last). A trailing ".exe" is removed only when
// written in lower case, so "Chrome.EXE" keeps its suffix.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.h"

namespace vantorel::data {

// Process id → name for every running process; processes that exit during the walk are
// skipped. Empty when the process list cannot be read. procRoot is /proc on the real machine.
std::map<uint32_t, std::string> processNames(const std::string& procRoot = "/proc");

// The name of one process; nullopt when it is gone.
std::optional<std::string> processName(const std::string& procRoot, uint32_t pid);

// The kernel's short command name of one process (comm, cut to 15 bytes); nullopt when it cannot
// be read. A process that runs another program (exec) gets that program's comm.
std::optional<std::string> processComm(const std::string& procRoot, uint32_t pid);

// The name with a lower-case ".exe" suffix removed.
std::string stripExe(std::string_view name);

// Whether any process's name equals the given one (given without ".exe") under Unicode case
// folding. A look that can be some seconds late passes a longer `within`, so it shares the
// walk another sampler made instead of walking again.
bool ProcessRunning(std::string_view name, const std::string& procRoot = "/proc",
                    base::Duration within = std::chrono::seconds(1));

// One process as a walk of the process list found it.
struct ProcessStat {
  uint32_t pid = 0;
  std::string name;
  uint64_t ticks = 0;          // user + system time, in clock ticks
  uint64_t residentPages = 0;  // resident set
  bool timed = false;          // its stat was read: ticks and pages are real
  base::MonoTime at{};  // when ticks and pages were read (an earlier walk when it did not run)
};

struct ProcessSnapshot {
  base::MonoTime at{};
  std::vector<ProcessStat> list;  // by pid
};

// Walks of the process list shared by everyone who asks within `fresh` of the last one (the
// extra values, the configurator check). A walk costs what ran, not every process: a process's
// stat is read when it is new, or when its CPU clock (one number from the kernel, no file) moved
// since its last read. One that did not run keeps its last reading, exact for its times; it is
// read again after kIdleRead for its resident size, which the kernel may shrink meanwhile (it
// grows only while the process runs). The name (exe link, command line) is kept with the comm of
// the stat read beside it, for as long as the same pid has the same start time and its stat shows
// that comm: an exec keeps pid and start time but changes the comm, and a process that did not
// run cannot have exec'd. Where the clocks cannot be asked (a root other than this system's
// /proc, unless `cpu` is given), every process is read on every walk. The process list is taken
// again only when the machine's fork count moved.
class ProcessTable {
 public:
  static constexpr base::Duration kIdleRead = std::chrono::minutes(5);
  // A process's CPU time in nanoseconds; nullopt when it cannot be told.
  using cpuClock = std::function<std::optional<uint64_t>(uint32_t pid)>;

  ProcessTable(std::string procRoot, base::Clock& clock, base::Duration fresh,
               cpuClock cpu = nullptr);
  ~ProcessTable();
  ProcessTable(const ProcessTable&) = delete;
  ProcessTable& operator=(const ProcessTable&) = delete;
  std::shared_ptr<const ProcessSnapshot> Snapshot();
  // The last walk when it is younger than `within` (which may be longer than `fresh`).
  std::shared_ptr<const ProcessSnapshot> Snapshot(base::Duration within);

 private:
  // Closes the stat files kept in names_.
  void closeKept();
  struct known {
    uint64_t start = 0;
    std::string name;
    std::string comm;  // the stat's comm when the name was read: compared with comm, not name
    int fd = -1;       // its stat file, kept open between walks on a real /proc
    ProcessStat last;
    std::optional<uint64_t> cpu;  // its CPU clock just before that read
    uint64_t walk = 0;            // the last walk that saw it
  };
  // On a real /proc a walk reads the stat of a process that keeps running through the descriptor
  // it kept: one read instead of open, read and close. A descriptor of a process that is gone
  // fails to read, even when its pid has been given to another process. The file of a process
  // that a walk did not read is let go.
  const std::string root_;
  // How many stat files stay open: a quarter of the descriptors this process may have, at most
  // 512, so that a machine with many processes never starves the program of descriptors.
  const size_t keepMax_;
  base::Clock& clock_;
  const base::Duration fresh_;
  const cpuClock cpu_;
  std::mutex mu_;
  std::shared_ptr<const ProcessSnapshot> last_;
  std::unordered_map<uint32_t, known> names_;
  uint64_t walks_ = 0;
  std::vector<uint32_t> pids_;     // the last listing
  std::optional<uint64_t> forks_;  // the machine's fork count when it was taken
};

// A walk of procRoot: the machine's shared table for /proc (a walk younger than `within` is
// shared), a fresh walk for any other root.
std::shared_ptr<const ProcessSnapshot> Processes(const std::string& procRoot = "/proc",
                                                 base::Duration within = std::chrono::seconds(1));

}  // namespace vantorel::data
