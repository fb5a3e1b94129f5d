#include "base/log.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantorel::base {
namespace {

constexpr off_t kRotateAbove = 2 * 1024 * 1024;

struct LoggerState {
  std::mutex m;
  int fd = -1;
  std::string path;
  bool to_stderr = true;
  std::vector<std::string> secrets;
  std::map<uint64_t, LogListener> listeners;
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

}  // namespace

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
  std::string line = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}.{:06} ", tm.tm_year + 1900,
                                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                                 micros);
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  return line;
}

void SetupLogging(const std::string& dir) {
  const std::string path = dir + "/studio.log";
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && st.st_size > kRotateAbove) {
    std::string old = dir + "/studio.log.old";
    (void)::rename(path.c_str(), old.c_str());
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  auto& s = state();
  std::lock_guard lk(s.m);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = fd;
  s.path = fd >= 0 ? path : std::string();
}

void Log(std::string_view message) {
  auto& s = state();
  std::string msg(message);
  std::vector<LogListener> listeners;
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
    if (s.fd >= 0) ok = writeAll(s.fd, line);
    // A line that failed to reach the file is not written to standard error either.
    if (ok && s.to_stderr) writeAll(STDERR_FILENO, line);
    listeners.reserve(s.listeners.size());
    for (const auto& [id, fn] : s.listeners) listeners.push_back(fn);
  }
  while (!msg.empty() && msg.back() == '\n') msg.pop_back();
  for (const auto& fn : listeners) fn(msg);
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
  s.listeners.emplace(id, std::move(fn));
  return id;
}

void RemoveLogListener(uint64_t id) {
  auto& s = state();
  std::lock_guard lk(s.m);
  s.listeners.erase(id);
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
