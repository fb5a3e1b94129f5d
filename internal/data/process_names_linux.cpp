// Process names from /proc.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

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

std::map<uint32_t, std::string> processNames(const std::string& procRoot) {
  std::map<uint32_t, std::string> out;
  DIR* d = ::opendir(procRoot.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    auto pid = pidOf(e->d_name);
    if (!pid) continue;
    if (auto name = processName(procRoot, *pid)) out.emplace(*pid, std::move(*name));
  }
  ::closedir(d);
  return out;
}

}  // namespace vantorel::data
