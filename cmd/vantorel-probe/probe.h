// The probe's shared room: the ordered log (console and file), the counters behind the
// summary, the input queue that feeds the knob test, the step shown on the pad, and the stop
// signal every task watches.
#pragma once

#include <fmt/core.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"

namespace vantorel::probe {

inline constexpr std::string_view kVersion = "1.2.0";
inline constexpr size_t kLogQueue = 4096;
inline constexpr size_t kInputQueue = 64;

// One input that reached the PC during the run.
struct PadInput {
  std::string label;
  bool fromPad = false;
  bool operator==(const PadInput&) const = default;
};

// "09:05:03.250  TAG    message": local time, the tag padded to 6 (never cut).
std::string FormatLogLine(base::WallTime t, std::string_view tag, std::string_view message);
// "vantorel-probe-2025-03-04-090503.txt" for the local time t.
std::string DefaultLogName(base::WallTime t);
// The console banner, one entry per line.
std::vector<std::string> BannerLines(std::string_view log_path);

// What the probe tells about the programs that may hold the pad's serial port, in the system's
// words (platform file).
struct holderWords {
  std::string_view quit_first;  // the banner's line naming what to quit first
  std::string_view port_free;   // the summary's advice when nothing came from the pad
  std::string_view held;        // follows "<port> can't be opened (<why>)"
};
const holderWords& holders();

class Probe {
 public:
  // console receives every log line with a line feed; null keeps the console quiet.
  Probe(base::Clock& clock, base::Context stop, std::FILE* console = stdout);
  ~Probe();
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  base::Clock& clock() const { return clock_; }
  const base::Context& stop() const { return stop_; }

  // Creates (or empties) the log file, owner-only: it holds every key seen and window titles.
  base::Status openLog(const std::string& path);

  template <class... A>
  void logf(std::string_view tag, fmt::format_string<A...> f, A&&... args) {
    logLine(tag, fmt::format(f, std::forward<A>(args)...));
  }
  // Queues the line without waiting; dropped when the queue is full or closed.
  void logLine(std::string_view tag, std::string_view message);

  void count(const std::string& name);
  int64_t counter(const std::string& name) const;
  std::map<std::string, int64_t> counters() const;

  // Queues one input for the knob test without waiting; dropped when the queue is full.
  void noteInput(std::string label, bool from_pad);
  std::optional<PadInput> takeInput();
  size_t pendingInputs() const { return inputs_.Size(); }
  // Signalled after every queued input, so a waiter on the clock wakes for it.
  base::Wake& inputWake() { return input_wake_; }

  void setStep(std::string text);
  std::string currentStep() const;

  void summary();

  // The log writer: prints and appends lines in order until closeLog and the queue is empty.
  void writeLog();
  // Refuses further lines; the writer ends once it has written the queued ones.
  void closeLog();

 private:
  base::Clock& clock_;
  base::Context stop_;
  std::FILE* console_;
  int file_ = -1;

  base::Chan<std::string> log_{kLogQueue};
  base::Chan<PadInput> inputs_{kInputQueue};
  base::Wake input_wake_;

  mutable std::mutex counters_mu_;
  std::map<std::string, int64_t> counters_;

  mutable std::mutex step_mu_;
  std::string step_;
};

}  // namespace vantorel::probe
