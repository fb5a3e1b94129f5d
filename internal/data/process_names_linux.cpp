// Process names from /proc.
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_set>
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
  fd = ::open((dir + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const ssize_t got = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (got < 0) return std::nullopt;
  std::string_view comm(buf, size_t(got));
  if (!comm.empty() && comm.back() == '\n') comm.remove_suffix(1);
  if (comm.empty()) return std::nullopt;
  return stripExe(comm);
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

ProcessTable::ProcessTable(std::string procRoot, base::Clock& clock, base::Duration fresh)
    : root_(std::move(procRoot)),
      keepMax_(keptFiles(root_)),
      clock_(clock),
      fresh_(fresh),
      hz_(double(std::max<long>(1, ::sysconf(_SC_CLK_TCK)))) {}

ProcessTable::~ProcessTable() { closeKept(); }

void ProcessTable::closeKept() {
  for (auto& [pid, k] : names_) {
    if (k.fd >= 0) ::close(std::exchange(k.fd, -1));
  }
}

std::optional<uint64_t> ProcessTable::busyTicks() const {
  auto text = linuxfs::readText(root_ + "/stat");
  if (!text) return std::nullopt;
  const auto all = linuxfs::parseProcStat(*text).all;
  if (!all) return std::nullopt;
  return all->user + all->nice + all->system;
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
    busy_.reset();
    last_ = snap;
    return last_;
  }
  const std::optional<uint64_t> busy = busyTicks();
  const bool mayWait = busy && busy_ && last_ && *busy >= *busy_;
  std::unordered_map<uint32_t, known> seen;
  std::vector<uint32_t> waiting;  // quiet processes not read yet
  // Ticks of the processes read since their last read, their reaped children's included; minus
  // those of processes that ended, whose times their parents now hold.
  int64_t explained = 0;
  size_t kept = 0;
  char buf[1024];
  auto read = [&](uint32_t pid) {
    // A process that exits during the walk is skipped: it has no name any more. Its times come
    // from stat; without one (it is going) it still counts for its name.
    ProcessStat p;
    p.pid = pid;
    p.at = now;
    uint64_t start = 0, children = 0;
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
      // it: state(0) … utime(11) stime(12) cutime(13) cstime(14) … starttime(19) vsize(20)
      // rss(21).
      const size_t close = stat.rfind(')');
      const auto f = close == std::string_view::npos ? std::vector<std::string_view>{}
                                                     : linuxfs::fields(stat.substr(close + 1));
      if (f.size() >= 22) {
        const auto utime = linuxfs::parseU64(f[11]), stime = linuxfs::parseU64(f[12]);
        const auto cutime = linuxfs::parseU64(f[13]), cstime = linuxfs::parseU64(f[14]);
        const auto st = linuxfs::parseU64(f[19]), rss = linuxfs::parseU64(f[21]);
        if (utime && stime && st && rss) {
          p.ticks = *utime + *stime;
          p.residentPages = *rss;
          p.timed = true;
          start = *st;
          children = cutime.value_or(0) + cstime.value_or(0);
        }
      }
    }
    const bool same = prev != names_.end() && p.timed && prev->second.start == start;
    if (same) {
      p.name = prev->second.name;
    } else if (auto name = processName(root_, pid)) {
      p.name = std::move(*name);
    } else {
      if (fd >= 0) ::close(fd);
      return;
    }
    int still = 0;
    if (p.timed) {
      const known* before = same && prev->second.last.timed ? &prev->second : nullptr;
      explained += int64_t(p.ticks + children);
      if (before) {
        explained -= int64_t(before->last.ticks + before->children);
        if (p.ticks == before->last.ticks && children == before->children) {
          still = before->still + 1;
        }
      }
    }
    const bool quiet = still >= kStillReads;
    if (fd >= 0 && (got <= 0 || quiet || kept >= keepMax_)) {
      ::close(fd);
      fd = -1;
    }
    if (fd >= 0) ++kept;
    if (prev != names_.end() && !same && prev->second.last.timed) {
      explained -=
          int64_t(prev->second.last.ticks + prev->second.children);  // the pid's last owner
    }
    if (prev != names_.end()) names_.erase(prev);
    snap->list.push_back(p);
    seen[pid] = known{start, p.name, fd, std::move(p), children, still};
  };

  while (dirent* e = ::readdir(d)) {
    auto pid = pidOf(e->d_name);
    if (!pid) continue;
    if (auto it = names_.find(*pid); mayWait && it != names_.end() &&
                                     it->second.still >= kStillReads &&
                                     now - it->second.last.at < kQuietRead) {
      waiting.push_back(*pid);
      continue;
    }
    read(*pid);
  }
  // What is left of the last walk but the waiting ones has ended.
  const std::unordered_set<uint32_t> wait(waiting.begin(), waiting.end());
  for (const auto& [pid, k] : names_) {
    if (!wait.contains(pid) && k.last.timed) explained -= int64_t(k.last.ticks + k.children);
  }
  bool woke = false;
  if (!waiting.empty()) {
    const double used = double(*busy - *busy_);
    const double seconds = std::chrono::duration<double>(now - last_->at).count();
    const double threshold = kWakeShare * std::max(used, seconds * hz_);
    woke = used - double(explained) > threshold;
  }
  for (uint32_t pid : waiting) {
    if (woke) {
      read(pid);
      continue;
    }
    auto it = names_.find(pid);
    snap->list.push_back(it->second.last);
    seen[pid] = std::move(it->second);
    names_.erase(it);
  }
  ::closedir(d);
  closeKept();  // those of processes that are gone
  std::sort(snap->list.begin(), snap->list.end(),
            [](const ProcessStat& a, const ProcessStat& b) { return a.pid < b.pid; });
  names_ = std::move(seen);
  busy_ = busy;
  last_ = std::move(snap);
  return last_;
}

}  // namespace vantorel::data
