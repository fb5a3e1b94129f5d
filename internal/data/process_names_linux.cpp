// Process names from /proc.
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "data/process_names.h"
#include "data/procfs_linux.h"

namespace vantorel::data {
namespace {

std::string_view baseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<uint32_t> pidOf(std::string_view entry) {
  auto v = linuxfs::parseU64(entry);
  if (!v || *v == 0 || *v > 0xFFFFFFFFu) return std::nullopt;
  return uint32_t(*v);
}

}  // namespace

std::optional<std::string> processName(const std::string& procRoot, uint32_t pid) {
  const std::string dir = procRoot + "/" + std::to_string(pid);
  char buf[4096];
  const ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf);
  if (n > 0 && size_t(n) < sizeof buf) {
    std::string_view target(buf, size_t(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (target.size() > kDeleted.size() &&
        target.substr(target.size() - kDeleted.size()) == kDeleted) {
      target.remove_suffix(kDeleted.size());
    }
    if (auto b = baseName(target); !b.empty()) return stripExe(b);
  }
  // Other users' processes hide their exe link but not their command line.
  int fd = ::open((dir + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (got > 0) {
      std::string_view argv0(buf, size_t(got));
      argv0 = argv0.substr(0, argv0.find('\0'));
      if (auto b = baseName(argv0); !b.empty()) return stripExe(b);
    }
  }
  auto comm = processComm(procRoot, pid);
  if (!comm || comm->empty()) return std::nullopt;
  return stripExe(*comm);
}

std::optional<std::string> processComm(const std::string& procRoot, uint32_t pid) {
  const int fd =
      ::open((procRoot + "/" + std::to_string(pid) + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[4096];
  const ssize_t got = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (got < 0) return std::nullopt;
  std::string_view comm(buf, size_t(got));
  if (!comm.empty() && comm.back() == '\n') comm.remove_suffix(1);
  return std::string(comm);
}

namespace {

size_t keptFiles(const std::string& path) {
  struct statfs st {};
  if (::statfs(path.c_str(), &st) != 0 || st.f_type != PROC_SUPER_MAGIC) return 0;
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 512;
  return std::min<size_t>(512, size_t(lim.rlim_cur / 4));
}

}  // namespace

ProcessTable::ProcessTable(std::string procRoot, base::Clock& clock, base::Duration fresh,
                           cpuClock cpu)
    : root_(std::move(procRoot)),
      keepMax_(keptFiles(root_)),
      clock_(clock),
      fresh_(fresh),
      cpu_(cpu                           ? std::move(cpu)
           : linuxfs::ownProcRoot(root_) ? cpuClock(linuxfs::processCPUTime)
                                         : cpuClock()) {}

ProcessTable::~ProcessTable() { closeKept(); }

void ProcessTable::closeKept() {
  for (auto& [pid, k] : names_) {
    if (k.fd >= 0) ::close(std::exchange(k.fd, -1));
  }
}

std::shared_ptr<const ProcessSnapshot> ProcessTable::Snapshot() { return Snapshot(fresh_); }

std::shared_ptr<const ProcessSnapshot> ProcessTable::Snapshot(base::Duration within) {
  std::lock_guard lk(mu_);
  const base::MonoTime now = clock_.Mono();
  if (last_ && now - last_->at < within) return last_;
  auto snap = std::make_shared<ProcessSnapshot>();
  snap->at = now;
  DIR* d = ::opendir(root_.c_str());
  if (d == nullptr) {
    closeKept();
    names_.clear();
    last_ = snap;
    return last_;
  }
  const uint64_t walk = ++walks_;
  size_t kept = 0;
  char buf[1024];
  auto read = [&](uint32_t pid, std::optional<uint64_t> cpu) {
    // A process that exits during the walk is skipped: it has no name any more. Its times come
    // from stat; without one (it is going) it still counts for its name.
    ProcessStat p;
    p.pid = pid;
    p.at = now;
    uint64_t start = 0;
    std::string_view comm;
    int fd = -1;
    ssize_t got = -1;
    auto prev = names_.find(pid);
    if (prev != names_.end() && prev->second.fd >= 0) {
      fd = std::exchange(prev->second.fd, -1);
      got = ::pread(fd, buf, sizeof buf - 1, 0);
      if (got <= 0) {
        ::close(fd);  // that process is gone; the pid may be another's now
        fd = -1;
      }
    }
    if (fd < 0) {
      fd = ::openat(::dirfd(d), (std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
      got = fd < 0 ? -1 : ::pread(fd, buf, sizeof buf - 1, 0);
    }
    if (got > 0) {
      std::string_view stat(buf, size_t(got));
      if (stat.back() == '\n') stat.remove_suffix(1);
      // The name field may hold blanks and parentheses: fields count from the last ')'. After
      // it: state(0) … utime(11) stime(12) … starttime(19) vsize(20) rss(21).
      const size_t close = stat.rfind(')');
      const auto f = close == std::string_view::npos ? std::vector<std::string_view>{}
                                                     : linuxfs::fields(stat.substr(close + 1));
      if (f.size() >= 22) {
        const auto utime = linuxfs::parseU64(f[11]), stime = linuxfs::parseU64(f[12]);
        const auto st = linuxfs::parseU64(f[19]), rss = linuxfs::parseU64(f[21]);
        if (utime && stime && st && rss) {
          p.ticks = *utime + *stime;
          p.residentPages = *rss;
          p.timed = true;
          start = *st;
          if (const size_t open = stat.find('('); open < close) {
            comm = stat.substr(open + 1, close - open - 1);
          }
        }
      }
    }
    // An exec keeps the pid and start time; its new program shows in the comm.
    const bool same =
        prev != names_.end() && p.timed && prev->second.start == start && prev->second.comm == comm;
    if (same) {
      p.name = prev->second.name;
    } else if (auto name = processName(root_, pid)) {
      p.name = std::move(*name);
    } else {
      if (fd >= 0) ::close(fd);
      if (prev != names_.end()) names_.erase(prev);
      return;
    }
    if (fd >= 0 && (got <= 0 || kept >= keepMax_)) {
      ::close(fd);
      fd = -1;
    }
    if (fd >= 0) ++kept;
    snap->list.push_back(p);
    if (!p.timed) cpu.reset();
    known& k = prev != names_.end() ? prev->second : names_[pid];
    if (!same) {
      k.name = p.name;
      k.comm = comm;
    }
    k.start = start;
    k.fd = fd;
    k.last = std::move(p);
    k.cpu = cpu;
    k.walk = walk;
  };

  // The list is taken anew only when a process may have started since the last one: on a large
  // machine the listing costs more than asking every process's clock. Those that ended since fail
  // their reads and drop out.
  const std::optional<uint64_t> forks = linuxfs::forkCount(root_);
  if (!forks || forks != forks_ || !last_) {
    pids_.clear();
    while (dirent* e = ::readdir(d)) {
      if (auto pid = pidOf(e->d_name)) pids_.push_back(*pid);
    }
    forks_ = forks;
  }
  for (const uint32_t pid : pids_) {
    // The clock before the read: a process that runs in between is read again next time.
    const std::optional<uint64_t> cpu = cpu_ ? cpu_(pid) : std::nullopt;
    if (auto it = names_.find(pid); cpu && it != names_.end() && it->second.cpu == cpu &&
                                    now - it->second.last.at < kIdleRead) {
      // It has not run since its last read: that reading stands.
      if (it->second.fd >= 0) ::close(std::exchange(it->second.fd, -1));
      snap->list.push_back(it->second.last);
      it->second.walk = walk;
      continue;
    }
    read(pid, cpu);
  }
  ::closedir(d);
  // Those of processes that are gone.
  std::erase_if(names_, [&](auto& e) {
    if (e.second.walk == walk) return false;
    if (e.second.fd >= 0) ::close(e.second.fd);
    return true;
  });
  std::erase_if(pids_, [&](uint32_t pid) { return !names_.contains(pid); });
  std::sort(snap->list.begin(), snap->list.end(),
            [](const ProcessStat& a, const ProcessStat& b) { return a.pid < b.pid; });
  last_ = std::move(snap);
  return last_;
}

}  // namespace vantorel::data
