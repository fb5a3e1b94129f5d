/*
 * Gathers ticks from any thread in added_ under mu_, signalling wake_, and runs them all on the
 * thread calling Run. Run sleeps until the earliest due entry or a wake-up, then calls every due
 * entry in the order added and aims it again: a grid step, the next whole wall-clock second, or
 * the time a paced tick answers.
 */
#include "base/ticker.h"

#include <algorithm>

namespace vantorel::base {

void Tickers::Add(Duration period, std::function<void()> tick) { add({period, std::move(tick)}); }

void Tickers::AddOnWholeSeconds(std::function<void()> tick, std::chrono::seconds period) {
  add({period, std::move(tick), true});
}

size_t Tickers::AddPaced(std::function<Duration()> tick) {
  entry e;
  e.paced = std::move(tick);
  {
    std::lock_guard lk(mu_);
    // Pre-increment starts handles at 1, so the default id 0 never names a paced tick.
    e.id = ++pacedIDs_;
  }
  const size_t id = e.id;
  add(std::move(e));
  return id;
}

void Tickers::Poke() { wake_.Send(); }

void Tickers::Hurry(size_t paced) {
  {
    std::lock_guard lk(mu_);
    hurried_.push_back(paced);
  }
  wake_.Send();
}

void Tickers::add(entry e) {
  {
    std::lock_guard lk(mu_);
    added_.push_back(std::move(e));
  }
  wake_.Send();
}

MonoTime Tickers::nextWholeSecond(Duration period) const {
  const WallTime now = clock_.Now();
  const auto next = std::chrono::floor<std::chrono::seconds>(now) +
                    std::chrono::duration_cast<WallTime::duration>(period);
  // Wall time 12.3 s with period 1 s aims at 13 s, 0.7 s away, which is added to the monotonic
  // now.
  return clock_.Mono() + (next - now);
}

void Tickers::Run(const Context& ctx) {
  std::vector<entry> all;
  auto take = [&] {
    std::vector<entry> fresh;
    {
      std::lock_guard lk(mu_);
      fresh.swap(added_);
    }
    const MonoTime now = clock_.Mono();
    for (auto& e : fresh) {
      e.next = e.paced ? now : e.wholeSeconds ? nextWholeSecond(e.period) : now + e.period;
      all.push_back(std::move(e));
    }
  };
  take();
  if (all.empty()) return;
  (void)wake_.TryReceive();  // the Adds taken above
  for (;;) {
    MonoTime due = all.front().next;
    for (const auto& e : all) due = std::min(due, e.next);
    const auto wait = due - clock_.Mono();
    WaitResult r = WaitResult::Elapsed;
    // Every entry is a paced tick that answered zero or less, so there is no deadline and only a
    // wake-up moves it.
    if (due == MonoTime::max()) {
      r = wake_.Wait(ctx) ? WaitResult::Woken : WaitResult::Cancelled;
    } else if (wait > Duration::zero()) {
      r = clock_.Sleep(ctx, wait, &wake_);
    }
    if (r == WaitResult::Cancelled || ctx.Cancelled()) return;
    take();
    const MonoTime now = clock_.Mono();
    // Any wake-up (Add, Poke or Hurry) restarts the paced ticks parked at max, and hurried handles
    // run at once whatever their time.
    if (r == WaitResult::Woken) {
      std::vector<size_t> hurried;
      {
        std::lock_guard lk(mu_);
        hurried.swap(hurried_);
      }
      for (auto& e : all) {
        if (!e.paced) continue;
        if (e.next == MonoTime::max() || std::ranges::find(hurried, e.id) != hurried.end()) {
          e.next = now;
        }
      }
    }
    for (auto& e : all) {
      if (e.next > now) continue;
      if (e.paced) {
        const Duration d = e.paced();
        // The answer counts from after the call; zero or less parks the tick at max until a
        // wake-up.
        e.next = d > Duration::zero() ? clock_.Mono() + d : MonoTime::max();
        continue;
      }
      e.tick();
      if (e.wholeSeconds) {
        e.next = nextWholeSecond(e.period);
        continue;
      }
      e.next += e.period;
      // Due at 5 s with period 1 s and the tick ending at 8.4 s, next goes to 6, 7, 8 and then 9
      // s, skipping the missed slots.
      const MonoTime after = clock_.Mono();
      while (e.next <= after) e.next += e.period;
    }
  }
}

}  // namespace vantorel::base
