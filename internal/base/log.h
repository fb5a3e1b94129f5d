// The process-wide logger: "YYYY/MM/DD HH:MM:SS.micro message" to the log file and standard error.
#pragma once

#include <fmt/core.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace vantorel::base {

// Opens <dir>/studio.log for appending (moving a log over 2 MiB to studio.log.old first).
// When the file cannot be opened, lines go to standard error only.
void SetupLogging(const std::string& dir);

// Writes one line; a line feed is added when missing.
void Log(std::string_view message);

template <class... A>
void Logf(fmt::format_string<A...> f, A&&... args) {
  Log(fmt::format(f, std::forward<A>(args)...));
}

// Says each message once, so a fault met on every key press fills no log. It remembers at most
// kKept messages; past that, new ones are no longer logged.
class LogOnce {
 public:
  static constexpr size_t kKept = 256;
  // Logs the message unless this object has logged it before; answers whether it did.
  bool Log(const std::string& message);

 private:
  std::mutex mu_;
  std::set<std::string> said_;
};

// The line as written: local date and time with microseconds, a blank, the message, a line feed.
std::string FormatLogLine(WallTime t, std::string_view message);

// Texts that must never reach the log (the API token, passwords): replaced by "***".
void RedactFromLog(std::string secret);

// Listeners see every message (without the time stamp, after redaction); called outside the
// logger's lock. Once RemoveLogListener returns, its listener is not called again and no call of
// it is under way (one may remove itself).
using LogListener = std::function<void(std::string_view message)>;
uint64_t AddLogListener(LogListener fn);
void RemoveLogListener(uint64_t id);

// Stops writing to standard error (for the probe's full-screen modes and quiet tests).
void SetLogToStderr(bool on);

// The path of the open log file, empty when none.
std::string LogPath();

// "linux/amd64"-style platform words for the start line.
std::string_view PlatformOS();
std::string_view PlatformArch();

}  // namespace vantorel::base
