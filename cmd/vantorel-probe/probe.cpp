/*
 * Formats timestamped log lines, the default log file name and the console banner, and implements
 * the Probe hub that the worker threads share. Logging only queues a formatted line on a bounded
 * channel. One writer thread drains that channel in order to the console and the owner-only file
 * until closeLog. Counters and the current step have their own mutexes, and knob-test inputs use a
 * second bounded channel paired with a wake.
 */
#include "probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace vantorel::probe {
namespace {

// localtime_r fills a caller-owned tm, so log calls from several threads never share the static
// buffer that localtime uses.
std::tm localTm(base::WallTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

// Loops because write may accept only part of the string. An interrupted call is retried; any
// other failure, or a zero-byte write, drops the rest of the line.
void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // write errors are ignored: the console still has the line
    s.remove_prefix(size_t(n));
  }
}

}  // namespace

// The remainder is negative for times before the epoch, so it is moved up: -250 gives 750. The tag
// is padded to 6 but never cut, so "SHORTCUT" pushes the message two columns right.
std::string FormatLogLine(base::WallTime t, std::string_view tag, std::string_view message) {
  std::tm tm = localTm(t);
  auto ms = base::UnixMillis(t) % 1000;
  if (ms < 0) ms += 1000;
  return fmt::format("{:02}:{:02}:{:02}.{:03}  {:<6} {}", tm.tm_hour, tm.tm_min, tm.tm_sec, ms, tag,
                     message);
}

// tm_year counts from 1900 and tm_mon from 0, hence the offsets; 2025-03-04 09:05:03 gives
// vantorel-probe-2025-03-04-090503.txt.
std::string DefaultLogName(base::WallTime t) {
  std::tm tm = localTm(t);
  return fmt::format("vantorel-probe-{:04}-{:02}-{:02}-{:02}{:02}{:02}.txt", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::vector<std::string> BannerLines(std::string_view log_path) {
  const std::string rule(65, '=');
  return {
      rule,
      fmt::format(" Vantorel Probe {} - what does the pad send?", kVersion),
      rule,
      " The probe asks for one knob action at a time (6 steps): do each",
      " one when asked, and don't type meanwhile. At the end it prints a",
      " table of what each turn and press sent, and what Studio does with it.",
      " Studio can stay open. To also see the pad's serial messages, quit",
      std::string(holders().quit_first),
      " the pad then shows the probe's test screen with each step.",
      fmt::format(" Log file: {}", log_path),
      " Lines marked [PAD] came from the Vantorel pad itself.",
      rule,
  };
}

Probe::Probe(base::Clock& clock, base::Context stop, std::FILE* console)
    : clock_(clock), stop_(std::move(stop)), console_(console) {}

Probe::~Probe() {
  if (file_ >= 0) ::close(file_);
}

// O_TRUNC empties an earlier log, but mode 0600 applies only on creation, hence the fchmod for an
// existing regular file with group or other bits. The descriptor is replaced only after a
// successful open, so a failed call keeps the earlier file.
base::Status Probe::openLog(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return base::Fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  // An older log that was readable by others is narrowed too; devices and pipes are left alone.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0077) != 0) {
    (void)::fchmod(fd, 0600);
  }
  if (file_ >= 0) ::close(file_);
  file_ = fd;
  return base::Ok();
}

void Probe::logLine(std::string_view tag, std::string_view message) {
  (void)log_.TrySend(FormatLogLine(clock_.Now(), tag, message));
}

void Probe::count(const std::string& name) {
  std::lock_guard lk(counters_mu_);
  ++counters_[name];
}

int64_t Probe::counter(const std::string& name) const {
  std::lock_guard lk(counters_mu_);
  auto it = counters_.find(name);
  return it == counters_.end() ? 0 : it->second;
}

std::map<std::string, int64_t> Probe::counters() const {
  std::lock_guard lk(counters_mu_);
  return counters_;
}

// The wake is sent only when the input was queued, so an input dropped by a full queue wakes no
// one.
void Probe::noteInput(std::string label, bool from_pad) {
  if (inputs_.TrySend(PadInput{std::move(label), from_pad})) input_wake_.Send();
}

std::optional<PadInput> Probe::takeInput() { return inputs_.TryReceive(); }

void Probe::setStep(std::string text) {
  std::lock_guard lk(step_mu_);
  step_ = std::move(text);
}

std::string Probe::currentStep() const {
  std::lock_guard lk(step_mu_);
  return step_;
}

// counters_mu_ is held throughout; logf only queues text and never takes it. Detail lines follow
// the map's key order with the prefix cut off: "media:media Volume Up" prints as "media Volume Up"
// padded to 28, then x1.
void Probe::summary() {
  std::lock_guard lk(counters_mu_);
  auto get = [&](const char* name) {
    auto it = counters_.find(name);
    return it == counters_.end() ? int64_t(0) : it->second;
  };
  int64_t serial = get("serial key"), keyboard = get("keyboard"), media = get("media"),
          mouse = get("mouse"), hid = get("hid");
  logf("SUMMARY",
       "from the pad: {} serial key events, {} keyboard keys, {} media keys, {} mouse events, {} "
       "other reports",
       serial, keyboard, media, mouse, hid);
  if (serial + keyboard + media + mouse + hid == 0) {
    logf("SUMMARY", "{}", holders().port_free);
  }
  for (const auto& [name, n] : counters_) {
    std::string_view v = name;
    if (!(v.starts_with("media:") || v.starts_with("key:") || v.starts_with("serial:"))) continue;
    logf("SUMMARY", "  {:<28} x{}", v.substr(v.find(':') + 1), n);
  }
}

// A default Context is used so that only closeLog plus an emptied queue ends the loop. The console
// gets "\n" and a flush per line; the file gets "\r\n".
void Probe::writeLog() {
  base::Context forever;
  while (auto line = log_.Receive(forever)) {
    if (console_ != nullptr) {
      std::fputs(line->c_str(), console_);
      std::fputc('\n', console_);
      std::fflush(console_);
    }
    if (file_ >= 0) writeAll(file_, *line + "\r\n");
  }
}

void Probe::closeLog() { log_.Close(); }

}  // namespace vantorel::probe
