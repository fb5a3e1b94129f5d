// Drives on Linux: the mount table, sysfs for the removable flag, statvfs for sizes, and
// fsync plus cache dropping so the read-back check sees what reached the device.
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "base/text.h"
#include "device/drive.h"

namespace vantorel::device {
namespace {

using base::Fail;

base::Error errnoError(const std::string& what, int err) {
  return base::Error(what + ": " + std::strerror(err),
                     err == ENOENT ? base::ErrorKind::NotFound : base::ErrorKind::Other);
}

// Mount-table fields escape blanks, tabs, line feeds and backslashes as \ooo.
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string readSmall(const std::string& path) {
  std::ifstream f(path);
  std::string s;
  if (f) std::getline(f, s);
  return std::string(base::TrimSpace(s));
}

// The removable flag lives on the disk; for a partition, "<partition>/.." is the disk.
DriveKind kindOf(const std::string& source, const std::string& sys) {
  if (source.rfind("/dev/", 0) != 0) return DriveKind::Other;
  std::string dev = source;
  char buf[4096];
  if (::realpath(source.c_str(), buf) != nullptr) dev = buf;  // /dev/disk/by-*/, /dev/mapper/
  const std::string name = dev.substr(dev.rfind('/') + 1);
  if (name.empty()) return DriveKind::Other;
  const std::string base = sys + "/class/block/" + name;
  std::string flag = readSmall(base + "/removable");
  if (flag.empty()) flag = readSmall(base + "/../removable");
  if (flag == "1") return DriveKind::Removable;
  if (flag == "0") return DriveKind::Fixed;
  return DriveKind::Other;
}

struct MountLine {
  std::string source, target;
};

}  // namespace

std::vector<Volume> ListVolumes(const MountSources& src) {
  std::ifstream f(src.mounts);
  std::vector<MountLine> lines;
  std::map<std::string, size_t> by_target;
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    MountLine m;
    if (!(in >> m.source >> m.target)) continue;
    m.source = unescape(m.source);
    m.target = unescape(m.target);
    // A later mount on the same folder hides the earlier one.
    if (auto it = by_target.find(m.target); it != by_target.end()) {
      lines[it->second] = m;
    } else {
      by_target[m.target] = lines.size();
      lines.push_back(m);
    }
  }
  std::vector<Volume> out;
  std::set<std::string> devices;
  for (const MountLine& m : lines) {
    const DriveKind kind = kindOf(m.source, src.sys);
    if (kind == DriveKind::Other) continue;
    // Bind mounts show one device in several places; the first place stands for it.
    if (!devices.insert(m.source).second) continue;
    auto space = diskSpace(m.target);
    if (!space || space->total == 0) continue;
    out.push_back(Volume{m.target, kind, space->total});
  }
  return out;
}

base::Result<DiskSpace> diskSpace(const std::string& root) {
  struct statvfs s {};
  if (::statvfs(root.c_str(), &s) != 0) return Fail(errnoError("statvfs " + root, errno));
  return DiskSpace{uint64_t(s.f_bavail) * uint64_t(s.f_frsize),
                   uint64_t(s.f_blocks) * uint64_t(s.f_frsize)};
}

base::Status writeSync(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return Fail(errnoError("open " + path, errno));
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Fail(errnoError("write " + path, err));
    }
    p += n;
    left -= size_t(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(errnoError("sync " + path, err));
  }
  // The pages are clean after fsync, so dropping them makes the read-back go to the device.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  if (::close(fd) != 0) return Fail(errnoError("close " + path, errno));
  return base::Ok();
}

base::Result<std::string> readSync(const std::string& path, size_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Fail(errnoError("open " + path, errno));
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  std::string out;
  char buf[65536];
  while (out.size() < max_bytes) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, max_bytes - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Fail(errnoError("read " + path, err));
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return out;
}

}  // namespace vantorel::device
