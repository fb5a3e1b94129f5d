#include "base/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fmt/core.h>

#include "base/file.h"
#include "base/log.h"

namespace vantorel::base {

std::string ByteSize(uint64_t n) {
  auto trim = [](double v, const char* unit) {
    std::string s = fmt::format("{:.1f}", v);
    if (s.ends_with(".0")) s.resize(s.size() - 2);
    return s + " " + unit;
  };
  if (n >= (uint64_t(1) << 30)) return trim(double(n) / double(uint64_t(1) << 30), "GiB");
  if (n >= (uint64_t(1) << 20)) return trim(double(n) / double(uint64_t(1) << 20), "MiB");
  if (n >= 1024) return trim(double(n) / 1024.0, "KiB");
  return fmt::format("{} bytes", n);
}

Result<std::string> KeepAside(const std::string& path, WallTime now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  const std::string first = path + ".bad";
  for (int n = 0; n < 1000; ++n) {
    std::string name = n == 0   ? first
                       : n == 1 ? fmt::format("{}-{}", first, stamp)
                                : fmt::format("{}-{}-{}", first, stamp, n);
    // A hard link never replaces an existing name; the file's bytes are not copied.
    if (::link(path.c_str(), name.c_str()) == 0) {
      ::unlink(path.c_str());
      // A kept copy may hold secrets: only this user reads it.
      ::chmod(name.c_str(), 0600);
      return name;
    }
    if (errno == EEXIST) continue;
    if (errno != EPERM && errno != EXDEV && errno != ENOTSUP) {
      return Fail(fmt::format("keep {} aside: {}", path, std::strerror(errno)));
    }
    // A file system without hard links: the same name check, then a rename.
    if (::access(name.c_str(), F_OK) == 0) continue;
    if (::rename(path.c_str(), name.c_str()) != 0) {
      return Fail(fmt::format("keep {} aside: {}", path, std::strerror(errno)));
    }
    ::chmod(name.c_str(), 0600);
    return name;
  }
  return Fail("no free name to keep " + path + " aside");
}

void KeepBadState(const std::string& path, std::string_view who, std::string_view why,
                  WallTime now) {
  auto kept = KeepAside(path, now);
  if (kept) {
    Logf("{}: {} could not be read ({}); kept it as {}", who, path, why, *kept);
  } else {
    Logf("{}: {} could not be read ({}), nor kept aside: {}", who, path, why, kept.error().What());
  }
}

std::optional<std::string> LoadState(const std::string& path, size_t limit, std::string_view who,
                                     WallTime now) {
  ::unlink((path + ".tmp").c_str());
  struct stat st {};
  // No file there (nor a folder to hold one): nothing to read and nothing to keep.
  const bool found = ::stat(path.c_str(), &st) == 0;
  if (!found && (errno == ENOENT || errno == ENOTDIR)) return std::nullopt;
  // A pipe there would hold the start until someone writes to it; a folder is no state either.
  if (found && !S_ISREG(st.st_mode)) {
    KeepBadState(path, who, "not a regular file", now);
    return std::nullopt;
  }
  // Never read a file far over the limit just to refuse it.
  if (st.st_size > 0 && uint64_t(st.st_size) > limit) {
    KeepBadState(path, who,
                 fmt::format("{} is over the limit of {}", ByteSize(uint64_t(st.st_size)),
                             ByteSize(limit)),
                 now);
    return std::nullopt;
  }
  auto bytes = ReadFile(path, limit);
  if (!bytes) {
    if (bytes.error().Is(ErrorKind::NotFound)) return std::nullopt;
    KeepBadState(path, who, bytes.error().What(), now);
    return std::nullopt;
  }
  return std::move(*bytes);
}

std::optional<json::Value> LoadStateJSON(const std::string& path, size_t limit,
                                         std::string_view who, WallTime now) {
  auto bytes = LoadState(path, limit, who, now);
  if (!bytes) return std::nullopt;
  auto v = json::Parse(*bytes);
  if (!v) {
    KeepBadState(path, who, v.error().What(), now);
    return std::nullopt;
  }
  return std::move(*v);
}

Status SaveState(const std::string& path, std::string_view bytes, size_t limit,
                 std::string_view what, mode_t mode) {
  if (bytes.size() > limit) {
    return Fail(fmt::format("{} would take {}, over the limit of {}; nothing was saved", what,
                            ByteSize(bytes.size()), ByteSize(limit)),
                ErrorKind::TooLarge);
  }
  return WriteFileAtomic(path, bytes, mode);
}

}  // namespace vantorel::base
