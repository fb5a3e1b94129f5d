#include "data/ticker.h"

#include <algorithm>

namespace vantorel::data {

void Tickers::Add(base::Duration period, std::function<void()> tick) {
  std::lock_guard lk(mu_);
  entries_.push_back({period, std::move(tick)});
}

void Tickers::Run(const base::Context& ctx) {
  std::vector<entry> all;
  {
    std::lock_guard lk(mu_);
    all = std::move(entries_);
    entries_.clear();
  }
  if (all.empty()) return;
  const base::MonoTime start = clock_.Mono();
  for (auto& e : all) e.next = start + e.period;
  for (;;) {
    base::MonoTime due = all.front().next;
    for (const auto& e : all) due = std::min(due, e.next);
    const auto wait = due - clock_.Mono();
    if (wait > base::Duration::zero() && clock_.Sleep(ctx, wait) == base::WaitResult::Cancelled) {
      return;
    }
    if (ctx.Cancelled()) return;
    const base::MonoTime now = clock_.Mono();
    for (auto& e : all) {
      if (e.next > now) continue;
      e.tick();
      e.next += e.period;
      const base::MonoTime after = clock_.Mono();
      while (e.next <= after) e.next += e.period;
    }
  }
}

}  // namespace vantorel::data
