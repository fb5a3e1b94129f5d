/*
 * Runs every registered callback on the one thread that calls Run. Add, AddOnWholeSeconds and
 * AddPaced queue an entry under mu_ and signal wake_. Run moves queued entries into its own list,
 * sleeps until the earliest due time and calls whatever is due. Fixed-period entries advance on a
 * monotonic grid, whole-second ones realign to wall-clock seconds after each tick, and paced ones
 * schedule themselves from the delay their callback returns.
 */
#include "data/ticker.h"

#include <algorithm>

namespace vantorel::data {

void Tickers::Add(base::Duration period, std::function<void()> tick) {
  add({period, std::move(tick)});
}

void Tickers::AddOnWholeSeconds(std::function<void()> tick, std::chrono::seconds period) {
  add({period, std::move(tick), true});
}

void Tickers::AddPaced(std::function<base::Duration()> tick) {
  entry e;
  e.paced = std::move(tick);
  add(std::move(e));
}

void Tickers::Poke() { wake_.Send(); }

void Tickers::add(entry e) {
  {
    std::lock_guard lk(mu_);
    added_.push_back(std::move(e));
  }
  wake_.Send();
}

// Floors wall time to the second, adds the period and turns the gap into monotonic time: at wall
// 12.3 s with a 1 s period, the tick is due 0.7 s from now.
base::MonoTime Tickers::nextWholeSecond(base::Duration period) const {
  const base::WallTime now = clock_.Now();
  const auto next = std::chrono::floor<std::chrono::seconds>(now) +
                    std::chrono::duration_cast<base::WallTime::duration>(period);
  return clock_.Mono() + (next - now);
}

void Tickers::Run(const base::Context& ctx) {
  std::vector<entry> all;
  auto take = [&] {
    std::vector<entry> fresh;
    {
      std::lock_guard lk(mu_);
      fresh.swap(added_);
    }
    const base::MonoTime now = clock_.Mono();
    for (auto& e : fresh) {
      e.next = e.paced ? now : e.wholeSeconds ? nextWholeSecond(e.period) : now + e.period;
      all.push_back(std::move(e));
    }
  };
  take();
  // Returns at once when nothing was added before Run.
  if (all.empty()) return;
  (void)wake_.TryReceive();  // the Adds taken above
  for (;;) {
    base::MonoTime due = all.front().next;
    for (const auto& e : all) due = std::min(due, e.next);
    const auto wait = due - clock_.Mono();
    base::WaitResult r = base::WaitResult::Elapsed;
    // Only paced entries parked at max remain, so only a wake-up or cancellation can end this
    // wait.
    if (due == base::MonoTime::max()) {
      r = wake_.Wait(ctx) ? base::WaitResult::Woken : base::WaitResult::Cancelled;
    } else if (wait > base::Duration::zero()) {
      r = clock_.Sleep(ctx, wait, &wake_);
    }
    if (r == base::WaitResult::Cancelled || ctx.Cancelled()) return;
    take();
    const base::MonoTime now = clock_.Mono();
    // A wake-up makes parked paced entries due again at once.
    if (r == base::WaitResult::Woken) {
      for (auto& e : all) {
        if (e.paced && e.next == base::MonoTime::max()) e.next = now;
      }
    }
    for (auto& e : all) {
      if (e.next > now) continue;
      if (e.paced) {
        const base::Duration d = e.paced();
        // The delay counts from after the callback returned; zero or less parks the entry until
        // the next wake-up.
        e.next = d > base::Duration::zero() ? clock_.Mono() + d : base::MonoTime::max();
        continue;
      }
      e.tick();
      if (e.wholeSeconds) {
        e.next = nextWholeSecond(e.period);
        continue;
      }
      e.next += e.period;
      // Skips missed slots instead of running them: with period 1 s, due at 10 s and the tick
      // ending at 12.4 s, next goes to 11, then 12, then 13.
      const base::MonoTime after = clock_.Mono();
      while (e.next <= after) e.next += e.period;
    }
  }
}

}  // namespace vantorel::data
