// The desk timer: one countdown that can also run as a stopwatch, kept in timer.json so that a
// running countdown survives a restart, and published as the live values timer.*.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"
#include "base/ordered_file.h"
#include "base/text.h"
#include "data/store.h"

namespace vantorel::timer {

using base::Duration;
using base::WallTime;

struct State {
  std::string Mode = "timer";  // "timer" counts down, "stopwatch" counts up
  bool Running = false;
  Duration DurationLen{0};  // JSON "duration"
  WallTime EndsAt = base::ZeroTime();
  Duration Left{0};
  WallTime Since = base::ZeroTime();
  Duration Elapsed{0};
  std::string Label;
  bool Done = false;
  WallTime DoneAt = base::ZeroTime();
  Duration Last{0};

  base::json::Value ToJSON() const;
  // Readable members replace the defaults; the rest keep them.
  static State FromJSON(const base::json::Value& v);
  bool operator==(const State&) const = default;
};

// The alerts the application raises; called after the timer's lock is released, on the
// caller's task.
class Events {
 public:
  virtual ~Events() = default;
  virtual void TimerCleared() = 0;
  virtual void TimerDone(const std::string& label) = 0;
  virtual void TimerStarted(const std::string& label) = 0;
};

class Timer {
 public:
  // path empty: never saved. events may be null.
  Timer(data::Store& store, Events* events, std::string path,
        base::Clock& clock = base::SystemClock());

  State Snapshot() const;
  // A change asked for is kept only when timer.json took it: a failed save answers its error
  // and the timer stays as it was.
  base::Status Start(Duration length, std::string_view label);
  base::Status Stopwatch(std::string_view label);
  base::Status Pause();
  base::Status Resume();
  base::Status Toggle();
  base::Status Add(Duration delta);
  base::Status Reset();
  base::Status Dismiss();
  // A countdown that ends stays ended even when the file cannot be written.
  void Tick(WallTime now);
  // How long the ticking task may sleep before the next tick: a quarter second while the timer
  // runs; zero while it stands, when only a change (OnChange) brings the next tick.
  Duration TickEvery() const;
  // Called (outside the lock) after every change of the state.
  void OnChange(std::function<void()> fn);
  data::Batch Values(WallTime now) const;

 private:
  base::Status start(Duration length, std::string_view label);
  // Makes the change on a copy, saves it and keeps it only when the save succeeded; then
  // publishes and tells the listener.
  base::Status commit(WallTime now, const std::function<base::Status(State&)>& change);
  void changed(WallTime now);
  void save();
  void publish(WallTime now);

  data::Store& store_;
  Events* events_;
  base::Clock& clock_;
  std::unique_ptr<base::OrderedFile> file_;
  mutable std::mutex mu_;
  std::function<void()> onChange_;  // guarded by mu_
  State s_;
};

// Lengths as people type them: bare numbers are minutes, "7:30" minutes and seconds,
// "1:05:00" hours, minutes and seconds, anything else the "1h30m" syntax.
base::Result<Duration> ParseDuration(std::string_view text);
// The face: "MM:SS", or "HH:MM" (second = true) from 100 minutes on.
std::pair<std::string, bool> Display(Duration d);
// "25 min", "1 h 5 min", "7:30", "45 s".
std::string lengthText(Duration d);
// The state word and the time the face shows.
std::pair<std::string, Duration> clock(const State& s, WallTime now);

}  // namespace vantorel::timer
