// A periodic loop on an injectable clock, shared by the value sources.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "base/context.h"

namespace vantorel::data {

// Calls tick every period, the first time one period after the start, until ctx is cancelled.
// A late tick is not made up for: the next one stays on the grid.
inline void runTicker(const base::Context& ctx, base::Clock& clock, base::Duration period,
                      const std::function<void()>& tick) {
  auto next = clock.Mono() + period;
  for (;;) {
    const auto wait = next - clock.Mono();
    if (wait > base::Duration::zero() && clock.Sleep(ctx, wait) == base::WaitResult::Cancelled) {
      return;
    }
    if (ctx.Cancelled()) return;
    tick();
    next += period;
    const auto mono = clock.Mono();
    while (next <= mono) next += period;
  }
}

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

}  // namespace vantorel::data
