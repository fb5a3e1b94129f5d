#include "plugins/frame_budget.h"

namespace vantorel::plugins {

bool frameBudget::fits(const waiter& w) const {
  if (!w.large) return held_ + w.n <= budget_ + budget_ / 8;
  for (const waiter* o : waiters_) {
    if (o == &w) break;
    if (o->large) return false;
  }
  return held_ + w.n <= budget_ || largeHeld_ == 0;
}

void frameBudget::leave(std::list<waiter*>::iterator it) {
  waiters_.erase(it);
  wakeAll();
}

void frameBudget::release(uint64_t n) {
  std::lock_guard lk(mu_);
  held_ -= n;
  if (n > kSmallFrame) largeHeld_ -= n;
  wakeAll();
}

// Under mu_: a waiter's Wake lives until it has left the line, which needs mu_.
void frameBudget::wakeAll() {
  for (waiter* w : waiters_) w->wake->Send();
}

}  // namespace vantorel::plugins
