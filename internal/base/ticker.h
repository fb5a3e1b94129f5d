// A periodic loop on an injectable clock, shared by the value sources and the desk stores.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "base/context.h"

namespace vantorel::base {

// Periodic work of many owners on one task, so an idle program keeps one thread and one wake-up
// for all of them: each tick on its own grid (the first one period after Run starts, a late one
// not made up for). Ticks due together run one after another in the order they were added, so
// only quick ticks belong here; anything that may wait on the network keeps its own task.
class Tickers {
 public:
  explicit Tickers(Clock& clock) : clock_(clock) {}
  // Before or while Run runs; the first call one period later.
  void Add(Duration period, std::function<void()> tick);
  // A tick just after every whole second of the wall clock (or every period of whole seconds),
  // aimed anew each time so that a late wake-up or a clock step does not shift it; such ticks
  // share their wake-ups.
  void AddOnWholeSeconds(std::function<void()> tick,
                         std::chrono::seconds period = std::chrono::seconds(1));
  // A tick that sets its own pace: called at once, then again after the time it answers; after
  // zero or less it sleeps until Poke. Answers its handle for Hurry.
  size_t AddPaced(std::function<Duration()> tick);
  // Wakes the paced ticks that sleep.
  void Poke();
  // Calls the paced tick of that handle at once, whatever time it answered last: its owner has
  // something due sooner.
  void Hurry(size_t paced);
  // Until ctx is cancelled; returns at once when nothing was added before it.
  void Run(const Context& ctx);

 private:
  struct entry {
    Duration period{};
    std::function<void()> tick;
    bool wholeSeconds = false;
    std::function<Duration()> paced;
    size_t id = 0;  // a paced tick's handle
    MonoTime next{};
  };
  void add(entry e);
  // The whole second of the wall clock period after the current one, on the monotonic clock.
  MonoTime nextWholeSecond(Duration period) const;

  Clock& clock_;
  std::mutex mu_;  // guards added_, hurried_ and pacedIDs_
  std::vector<entry> added_;
  std::vector<size_t> hurried_;
  size_t pacedIDs_ = 0;
  Wake wake_;  // an Add or a Poke while Run sleeps
};

// Calls tick every period, the first time one period after the start, until ctx is cancelled.
// A late tick is not made up for: the next one stays on the grid. (A Tickers of one.)
inline void runTicker(const Context& ctx, Clock& clock, Duration period,
                      const std::function<void()>& tick) {
  Tickers one(clock);
  one.Add(period, tick);
  one.Run(ctx);
}

}  // namespace vantorel::base
