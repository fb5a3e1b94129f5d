// Wall time, monotonic time and sleeping behind one interface, so tests never sleep for real.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "base/context.h"

namespace vantorel::base {

using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

// Whole seconds and milliseconds since 1970, rounded toward the past.
inline int64_t UnixSeconds(WallTime t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}
inline int64_t UnixMillis(WallTime t) {
  return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

class Clock {
 public:
  virtual ~Clock() = default;
  virtual WallTime Now() const = 0;
  virtual MonoTime Mono() const = 0;
  // Sleeps for d; ends early when ctx is cancelled or, when given, the wake receives a signal
  // (which is consumed).
  virtual WaitResult Sleep(const Context& ctx, Duration d, Wake* wake = nullptr) = 0;
};

// The process's real clock.
Clock& SystemClock();

// A clock that moves only when told to. Sleepers wake as Advance passes their deadline.
class FakeClock : public Clock {
 public:
  explicit FakeClock(WallTime start = WallTime(std::chrono::seconds(1'700'000'000)));
  WallTime Now() const override;
  MonoTime Mono() const override;
  WaitResult Sleep(const Context& ctx, Duration d, Wake* wake = nullptr) override;

  // Answers how many sleepers this step woke (their deadline passed), so a test can tell
  // exactly that nothing was due.
  size_t Advance(Duration d);
  // Moves the clock to the earliest deadline among the sleepers, so a test that lets timed work
  // run takes one step per wake-up however long the waits are, and however slowly the machine
  // runs. It moves only while every sleeper still sleeps and, when turns is given, no sleep began
  // or ended since Turns() answered it: a task on its way out of a sleep, or one that has just
  // gone to sleep, may yet set an earlier deadline. Answers the step, nothing when it did not move.
  std::optional<Duration> AdvanceToNext(std::optional<uint64_t> turns = std::nullopt);
  // Counts the sleeps begun and ended on this clock.
  uint64_t Turns() const;
  void SetWall(WallTime t);
  // Blocks (real time, at most the limit) until at least n tasks sleep on this clock and have
  // neither reached their deadline nor been woken.
  bool WaitForSleepers(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));
  size_t Sleepers() const;
  // The time each sleeper has still to sleep, so a test can move the clock by exactly one wait.
  std::vector<Duration> Waits() const;

 private:
  void notifyAll();
  struct sleeper;
  bool pendingLocked(const sleeper& w) const;
  size_t pendingCountLocked() const;

  std::atomic<int64_t> offset_ns_{0};  // time passed since construction
  std::atomic<int64_t> wall_shift_ns_{0};
  WallTime wall0_;
  MonoTime mono0_;
  mutable std::mutex m_;
  std::condition_variable_any sleepers_cv_;
  struct sleeper {
    WaitCore* core;
    int64_t deadline_ns;
  };
  std::vector<sleeper> waiting_;
  uint64_t turns_ = 0;
};

}  // namespace vantorel::base
