/*
 * Gives code a clock it can sleep on. RealClock uses the system and steady clocks and
 * condition-variable waits. FakeClock moves only when a test calls Advance or AdvanceToNext. Its
 * Sleep records a sleeper with a deadline in waiting_, bumps turns_, and waits on its core until
 * the offset reaches the deadline, a wake sets the flag or the context is cancelled; then it
 * removes itself. Advancing notifies every registered core, and WaitForSleepers, Sleepers, Waits
 * and Turns let a test see who is asleep before it moves time.
 */
#include "base/clock.h"

#include <algorithm>

namespace vantorel::base {
namespace {

class RealClock final : public Clock {
 public:
  WallTime Now() const override { return std::chrono::system_clock::now(); }
  MonoTime Mono() const override { return std::chrono::steady_clock::now(); }
  WaitResult Sleep(const Context& ctx, Duration d, Wake* wake) override {
    if (wake == nullptr) return WaitFor(ctx, d) ? WaitResult::Elapsed : WaitResult::Cancelled;
    WaitCore& c = wake->Core();
    std::unique_lock lk(c.m);
    // The stop_token overload returns the predicate's value, so false means a time-out or a
    // cancellation, which the next lines tell apart.
    bool woke = c.cv.wait_for(lk, ctx.Token(), d, [&] { return c.flag; });
    if (woke) {
      // The wake is consumed, so the next sleep waits again.
      c.flag = false;
      return WaitResult::Woken;
    }
    return ctx.Cancelled() ? WaitResult::Cancelled : WaitResult::Elapsed;
  }
};

}  // namespace

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

FakeClock::FakeClock(WallTime start) : wall0_(start), mono0_(MonoTime(std::chrono::hours(1))) {}

// Mono moves only with the offset, while Now also adds the shift SetWall sets.
WallTime FakeClock::Now() const {
  return wall0_ + std::chrono::duration_cast<WallTime::duration>(
                      Duration(offset_ns_.load() + wall_shift_ns_.load()));
}

MonoTime FakeClock::Mono() const { return mono0_ + Duration(offset_ns_.load()); }

WaitResult FakeClock::Sleep(const Context& ctx, Duration d, Wake* wake) {
  WaitCore own;
  // Without a Wake the sleeper waits on a core of its own, which nothing else can flag.
  WaitCore& c = wake != nullptr ? wake->Core() : own;
  // Negative durations count as zero, so such a sleep ends at once as Elapsed.
  const int64_t deadline = offset_ns_.load() + std::max<int64_t>(0, d.count());
  {
    std::lock_guard lk(m_);
    waiting_.push_back({&c, deadline});
    // turns_ counts every start and end of a sleep, so a test can tell whether sleepers changed
    // since it last read Turns.
    ++turns_;
  }
  sleepers_cv_.notify_all();
  WaitResult result;
  {
    std::unique_lock lk(c.m);
    c.cv.wait(lk, ctx.Token(),
              [&] { return offset_ns_.load() >= deadline || (wake != nullptr && c.flag); });
    // A wake wins over a deadline that passed at the same moment.
    if (wake != nullptr && c.flag) {
      c.flag = false;
      result = WaitResult::Woken;
    } else if (offset_ns_.load() >= deadline) {
      result = WaitResult::Elapsed;
    } else {
      result = WaitResult::Cancelled;
    }
  }
  {
    // Removed under m_, so notifyAll can no longer reach this core once the function returns.
    std::lock_guard lk(m_);
    auto it = std::find_if(waiting_.begin(), waiting_.end(),
                           [&](const sleeper& w) { return w.core == &c; });
    if (it != waiting_.end()) waiting_.erase(it);
    ++turns_;
  }
  sleepers_cv_.notify_all();
  return result;
}

// Returns how many pending sleepers the step reaches: with deadlines at +5 s and +10 s, Advance(7
// s) answers 1.
size_t FakeClock::Advance(Duration d) {
  size_t woke = 0;
  {
    std::lock_guard lk(m_);
    const int64_t after = offset_ns_.load() + d.count();
    for (const sleeper& w : waiting_) {
      if (pendingLocked(w) && w.deadline_ns <= after) ++woke;
    }
    offset_ns_.fetch_add(d.count());
  }
  notifyAll();
  return woke;
}

// Jumps to the earliest deadline. It gives nullopt, moving nothing, when no one waits, when turns
// no longer match Turns, or when a sleeper is already leaving.
std::optional<Duration> FakeClock::AdvanceToNext(std::optional<uint64_t> turns) {
  int64_t step;
  {
    std::lock_guard lk(m_);
    if (waiting_.empty() || (turns && *turns != turns_)) return std::nullopt;
    int64_t next = INT64_MAX;
    for (const sleeper& w : waiting_) {
      if (!pendingLocked(w)) return std::nullopt;
      next = std::min(next, w.deadline_ns);
    }
    step = next - offset_ns_.load();
    offset_ns_.fetch_add(step);
  }
  notifyAll();
  return Duration(step);
}

uint64_t FakeClock::Turns() const {
  std::lock_guard lk(m_);
  return turns_;
}

// The shift is t - wall0_ - offset, so Now right after returns exactly t, and Mono is left alone.
void FakeClock::SetWall(WallTime t) {
  wall_shift_ns_.store(std::chrono::duration_cast<Duration>(t - wall0_).count() -
                       offset_ns_.load());
}

void FakeClock::notifyAll() {
  std::vector<WaitCore*> copy;
  {
    std::lock_guard lk(m_);
    for (const sleeper& w : waiting_) copy.push_back(w.core);
    // Hold m_ while touching the cores: a sleeper removes itself under m_ before its core dies.
    for (WaitCore* c : copy) {
      { std::lock_guard clk(c->m); }
      c->cv.notify_all();
    }
  }
}

// A sleeper whose deadline passed or whose wake came is on its way out: counting it would let
// a test move the clock before the sleeper it waits for has begun.
bool FakeClock::pendingLocked(const sleeper& w) const {
  if (w.deadline_ns <= offset_ns_.load()) return false;
  std::lock_guard clk(w.core->m);
  return !w.core->flag;
}

size_t FakeClock::pendingCountLocked() const {
  return size_t(std::count_if(waiting_.begin(), waiting_.end(),
                              [&](const sleeper& w) { return pendingLocked(w); }));
}

bool FakeClock::WaitForSleepers(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lk(m_);
  // Sleep notifies sleepers_cv_ on each start and end, so the count is checked again on every
  // change until the limit.
  return sleepers_cv_.wait_for(lk, limit, [&] { return pendingCountLocked() >= n; });
}

size_t FakeClock::Sleepers() const {
  std::lock_guard lk(m_);
  return pendingCountLocked();
}

// Each pending sleeper's time still left, measured from the current offset.
std::vector<Duration> FakeClock::Waits() const {
  std::lock_guard lk(m_);
  std::vector<Duration> out;
  const int64_t now = offset_ns_.load();
  for (const sleeper& w : waiting_)
    if (pendingLocked(w)) out.push_back(Duration(w.deadline_ns - now));
  return out;
}

}  // namespace vantorel::base
