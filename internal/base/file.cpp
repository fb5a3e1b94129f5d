/*
 * Wraps POSIX file calls for state and log files. OpenRegular opens for reads and for
 * WriteFileAtomic's temporary file without blocking, and refuses anything but a regular file.
 * Writes go through writeAll and are synced before close, and a failed write unlinks its file.
 * Reads go through readRest, which caps the byte count and closes the descriptor on each return.
 * ErrnoError carries errno's meaning into an ErrorKind.
 */
#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace vantorel::base {
// stat follows links, so a dangling link reports false.
bool PathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Error ErrnoError(const std::string& what, int err) {
  // Only ENOENT, EACCES and EPERM get a kind; any other errno stays Other.
  ErrorKind kind = ErrorKind::Other;
  if (err == ENOENT) kind = ErrorKind::NotFound;
  if (err == EACCES || err == EPERM) kind = ErrorKind::Permission;
  return Error(what + ": " + std::strerror(err), kind);
}

Result<int> OpenRegular(const std::string& path, int flags, mode_t mode, std::string_view verb) {
  auto notRegular = [&] { return Fail(path + " is not a regular file", ErrorKind::Invalid); };
  // A pipe opens at once this way (or fails with ENXIO when written and nobody reads it).
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    // errno is saved first because the stat below may overwrite it.
    const int err = errno;
    struct stat st {};
    // With O_NOFOLLOW the link itself is examined, matching what open looked at.
    const int got =
        (flags & O_NOFOLLOW) != 0 ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
    if (got == 0 && !S_ISREG(st.st_mode)) return notRegular();
    return Fail(ErrnoError(std::string(verb) + " " + path, err));
  }
  struct stat st {};
  // fstat checks the object actually opened, not the path, so a folder, which O_RDONLY can open,
  // is refused here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return notRegular();
  }
  // Reads and writes stay plain ones.
  if ((flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The caller owns the descriptor and must close it.
  return fd;
}

namespace {

Status writeAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  // write may take only part of the bytes, so the loop continues from where it stopped; EINTR
  // retries without advancing.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("write", errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return Ok();
}

}  // namespace

// Readers of path see either the old content or the new: bytes go to path.tmp first, and rename
// replaces path in one step.
Status WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t mode) {
  const std::string tmp = path + ".tmp";
  // O_TRUNC empties a tmp file left by an earlier failed run; OpenRegular refuses a pipe or folder
  // at that name instead of blocking on it.
  auto opened = OpenRegular(tmp, O_WRONLY | O_CREAT | O_TRUNC, mode, "create");
  if (!opened) return Fail(opened.error());
  const int fd = *opened;
  // The umask must not widen or narrow what the caller asked for.
  if (::fchmod(fd, mode) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(ErrnoError("chmod " + tmp, err));
  }
  if (auto st = writeAll(fd, bytes); !st) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(Error::Wrap("write " + tmp, st.error()));
  }
  // Syncing before the rename keeps the new name from pointing at data not yet on disk.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(ErrnoError("sync " + tmp, err));
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Fail(ErrnoError("close " + tmp, err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Fail(ErrnoError("rename " + tmp, err));
  }
  // Make the rename itself durable.
  std::string dir = std::filesystem::path(path).parent_path().string();
  // A bare name such as "state.json" has an empty parent, which means the current folder.
  if (dir.empty()) dir = ".";
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // If the folder cannot be opened, its sync is skipped; the rename has already succeeded.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Ok();
}

Result<std::string> WriteNewFile(const std::function<std::string(int)>& name,
                                 std::string_view bytes, mode_t mode) {
  // O_EXCL makes the check and the creation one step: a taken name fails with EEXIST and the next
  // n is tried, so if name(0) and name(1) exist, the file becomes name(2).
  for (int n = 0; n < 1000; ++n) {
    const std::string path = name(n);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Fail(ErrnoError("create " + path, errno));
    }
    Status st = writeAll(fd, bytes);
    // Each later step records an error only while st is still ok, so the first failure is kept;
    // close runs even after a failed write or sync.
    if (st && ::fsync(fd) != 0) st = Fail(ErrnoError("sync " + path, errno));
    if (::close(fd) != 0 && st) st = Fail(ErrnoError("close " + path, errno));
    if (!st) {
      ::unlink(path.c_str());
      return Fail(st.error());
    }
    return path;
  }
  // After 1000 taken names, the message names the first candidate.
  return Fail("no free name for " + name(0));
}

namespace {

// Reads fd from where it stands to its end, at most max_bytes (more is an error, unless
// stop: then the reading ends there); closes it.
Result<std::string> readRest(int fd, const std::string& path, size_t max_bytes, bool stop) {
  std::string out;
  char buf[65536];
  for (;;) {
    // With stop, each read asks only for what is left under max_bytes (max 10 with 6 read asks 4),
    // so the result is cut there; without it a full buffer is asked and overflow is caught below.
    const size_t ask = stop ? std::min(sizeof buf, max_bytes - out.size()) : sizeof buf;
    // Reached only with stop, once max_bytes bytes are in or when max_bytes is 0.
    if (ask == 0) break;
    ssize_t n = ::read(fd, buf, ask);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(ErrnoError("read " + path, err));
    }
    if (n == 0) break;
    // One byte over the cap fails the whole read rather than returning a prefix.
    if (out.size() + static_cast<size_t>(n) > max_bytes) {
      ::close(fd);
      return Fail(path + " is too large", ErrorKind::TooLarge);
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

// The default cap is 1 GiB; a larger file gives TooLarge.
Result<std::string> ReadFile(const std::string& path, size_t max_bytes) {
  auto opened = OpenRegular(path, O_RDONLY);
  if (!opened) return Fail(opened.error());
  return readRest(*opened, path, max_bytes, false);
}

Result<FileTail> ReadFileTail(const std::string& path, size_t last) {
  auto opened = OpenRegular(path, O_RDONLY);
  if (!opened) return Fail(opened.error());
  const int fd = *opened;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(ErrnoError("stat " + path, err));
  }
  // The size comes from fstat at open time and is what the caller gets back, even if the file
  // grows during the read.
  FileTail t{.size = static_cast<uint64_t>(st.st_size)};
  // Size 10 with last 4 gives start 6 and text "6789"; a last of 10 or more starts at 0 and reads
  // everything.
  const uint64_t start = t.size > last ? t.size - last : 0;
  if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) {
    const int err = errno;
    ::close(fd);
    return Fail(ErrnoError("seek " + path, err));
  }
  // What was written since the size was taken is left for the next read.
  auto text = readRest(fd, path, static_cast<size_t>(t.size - start), true);
  if (!text) return Fail(text.error());
  t.text = std::move(*text);
  return t;
}

Status MakeDirs(const std::string& path, mode_t mode) {
  std::error_code ec;
  std::filesystem::path p(path);
  std::filesystem::path cur;
  // Builds the path one component at a time, skipping each prefix that already exists and
  // accepting EEXIST from a concurrent creator.
  for (const auto& part : p) {
    cur /= part;
    if (cur.empty() || std::filesystem::exists(cur, ec)) continue;
    if (::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) {
      return Fail(ErrnoError("create folder " + cur.string(), errno));
    }
  }
  // A last component that exists as a file was skipped by exists above; this check refuses it.
  if (!std::filesystem::is_directory(p, ec)) return Fail(path + " is not a folder");
  return Ok();
}

}  // namespace vantorel::base
