#include "base/log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/file.h"

namespace vantorel::base {
namespace {

constexpr off_t kRotateAbove = 2 * 1024 * 1024;

// A listener is called under its own lock, which its removal takes too: once
// RemoveLogListener returns, no call of it is under way or to come, though lines are handed
// out of the logger's lock. Recursive, so a listener may log or remove itself.
struct listener {
  LogListener fn;
  std::recursive_mutex m;
  bool removed = false;
};

struct LoggerState {
  std::mutex m;
  int fd = -1;
  std::string path;
  bool to_stderr = true;
  std::vector<std::string> secrets;
  std::map<uint64_t, std::shared_ptr<listener>> listeners;
  uint64_t next_id = 1;
};

LoggerState& state() {
  static LoggerState* s = new LoggerState();  // lives until exit; tasks may log during shutdown
  return *s;
}

bool writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) return false;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// -1 when the log cannot be opened (a pipe or a folder in its place, say); why says so.
int openLog(const std::string& path, std::string* why = nullptr) {
  auto fd = OpenRegular(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (fd) return *fd;
  if (why != nullptr) *why = fd.error().What();
  return -1;
}

void lockFile(int fd, int op) {
  while (::flock(fd, op) != 0 && errno == EINTR) {
  }
}

// Whether the open file is still the one at path: a process that took over the log folder may
// have moved it to studio.log.old.
bool stillAt(int fd, const std::string& path) {
  struct stat a {
  }, b{};
  if (::fstat(fd, &a) != 0 || ::stat(path.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens path for appending, moving a file over the size limit to studio.log.old first. The move
// happens under an exclusive lock on the file; writers hold a shared one while they check that
// their file is still studio.log and write, so no line goes to a file already moved.
int openRotated(const std::string& path, const std::string& old, std::string& why) {
  for (int tries = 0; tries < 8; ++tries) {
    int fd = openLog(path, &why);
    if (fd < 0) return fd;
    lockFile(fd, LOCK_EX);
    if (!stillAt(fd, path)) {  // moved between our open and our lock
      ::close(fd);
      continue;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= kRotateAbove) {
      lockFile(fd, LOCK_UN);
      return fd;
    }
    (void)::rename(path.c_str(), old.c_str());
    ::close(fd);  // releases the lock: writers waiting on the moved file now find the new one
    fd = openLog(path, &why);
    return fd;
  }
  return openLog(path, &why);
}

// Writes under a shared lock, first reopening studio.log when another process moved ours away.
// The caller holds s.m.
bool writeToFile(LoggerState& s, std::string_view line) {
  for (int tries = 0; tries < 8; ++tries) {
    lockFile(s.fd, LOCK_SH);
    if (stillAt(s.fd, s.path)) {
      const bool ok = writeAll(s.fd, line);
      lockFile(s.fd, LOCK_UN);
      return ok;
    }
    lockFile(s.fd, LOCK_UN);
    const int fd = openLog(s.path);
    if (fd < 0) break;
    ::close(s.fd);
    s.fd = fd;
  }
  return writeAll(s.fd, line);
}

}  // namespace

bool LogOnce::Log(const std::string& message) {
  {
    std::lock_guard lk(mu_);
    if (said_.size() >= kKept || !said_.insert(message).second) return false;
  }
  base::Log(message);
  return true;
}

std::string FormatLogLine(WallTime t, std::string_view message) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(us / 1'000'000);
  long micros = static_cast<long>(us % 1'000'000);
  if (micros < 0) {
    micros += 1'000'000;
    secs -= 1;
  }
  std::tm tm{};
  localtime_r(&secs, &tm);
  std::string line =
      fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}.{:06} ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  return line;
}

void SetupLogging(const std::string& dir) {
  const std::string path = dir + "/studio.log";
  std::string why;
  int fd = openRotated(path, dir + "/studio.log.old", why);
  {
    auto& s = state();
    std::lock_guard lk(s.m);
    if (s.fd >= 0) ::close(s.fd);
    s.fd = fd;
    s.path = fd >= 0 ? path : std::string();
  }
  // Without the file the lines go to standard error only.
  if (fd < 0) Logf("log: {}", why);
}

void Log(std::string_view message) {
  auto& s = state();
  std::string msg(message);
  std::vector<std::shared_ptr<listener>> listeners;
  {
    std::lock_guard lk(s.m);
    for (const auto& secret : s.secrets) {
      for (size_t pos = msg.find(secret); pos != std::string::npos;
           pos = msg.find(secret, pos + 3)) {
        msg.replace(pos, secret.size(), "***");
      }
    }
    std::string line = FormatLogLine(std::chrono::system_clock::now(), msg);
    bool ok = true;
    if (s.fd >= 0) ok = writeToFile(s, line);
    // A line that failed to reach the file is not written to standard error either.
    if (ok && s.to_stderr) writeAll(STDERR_FILENO, line);
    listeners.reserve(s.listeners.size());
    for (const auto& [id, l] : s.listeners) listeners.push_back(l);
  }
  while (!msg.empty() && msg.back() == '\n') msg.pop_back();
  for (const auto& l : listeners) {
    std::lock_guard lk(l->m);
    if (!l->removed) l->fn(msg);
  }
}

void RedactFromLog(std::string secret) {
  if (secret.size() < 4) return;  // too short to redact without mangling ordinary words
  auto& s = state();
  std::lock_guard lk(s.m);
  for (const auto& x : s.secrets) {
    if (x == secret) return;
  }
  s.secrets.push_back(std::move(secret));
}

uint64_t AddLogListener(LogListener fn) {
  auto& s = state();
  std::lock_guard lk(s.m);
  uint64_t id = s.next_id++;
  auto l = std::make_shared<listener>();
  l->fn = std::move(fn);
  s.listeners.emplace(id, std::move(l));
  return id;
}

void RemoveLogListener(uint64_t id) {
  auto& s = state();
  std::shared_ptr<listener> l;
  {
    std::lock_guard lk(s.m);
    auto it = s.listeners.find(id);
    if (it == s.listeners.end()) return;
    l = std::move(it->second);
    s.listeners.erase(it);
  }
  // Waits for a call under way.
  std::lock_guard lk(l->m);
  l->removed = true;
}

void SetLogToStderr(bool on) {
  auto& s = state();
  std::lock_guard lk(s.m);
  s.to_stderr = on;
}

std::string LogPath() {
  auto& s = state();
  std::lock_guard lk(s.m);
  return s.path;
}

std::string_view PlatformOS() { return "linux"; }

std::string_view PlatformArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

}  // namespace vantorel::base
