// A periodic loop on an injectable clock, shared by the value sources.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "base/context.h"

namespace vantorel::data {

// Periodic work of many owners on one task, so an idle program keeps one thread and one wake-up
// for all of them: each tick on its own grid (the first one period after Run starts, a late one
// not made up for). Ticks due together run one after another in the order they were added, so
// only quick ticks belong here; anything that may wait on the network keeps its own task.
class Tickers {
 public:
  explicit Tickers(base::Clock& clock) : clock_(clock) {}
  // Before Run.
  void Add(base::Duration period, std::function<void()> tick);
  // Until ctx is cancelled.
  void Run(const base::Context& ctx);

 private:
  struct entry {
    base::Duration period;
    std::function<void()> tick;
    base::MonoTime next{};
  };
  base::Clock& clock_;
  std::mutex mu_;  // guards entries_ against an Add racing the start of Run
  std::vector<entry> entries_;
};

// Calls tick every period, the first time one period after the start, until ctx is cancelled.
// A late tick is not made up for: the next one stays on the grid. (A Tickers of one.)
inline void runTicker(const base::Context& ctx, base::Clock& clock, base::Duration period,
                      const std::function<void()>& tick) {
  Tickers one(clock);
  one.Add(period, tick);
  one.Run(ctx);
}

}  // namespace vantorel::data
