// A periodic loop on an injectable clock, shared by the value sources.
#pragma once

#include <functional>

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

}  // namespace vantorel::data
