#include "plugins/frame_budget.h"

namespace vantorel::plugins {

bool frameBudget::fits(waiter& w) {
  if (!w.large) {
    return smallHeld_ + w.more <= budget_ / 8 || held_ + w.more <= budget_ + budget_ / 8;
  }
  if (w.grow == nullptr) {
    // A frame's start comes after the starts before it and after every frame that waits to
    // grow: those end sooner.
    bool before = true, behind = false;
    for (const waiter* o : waiters_) {
      if (o == &w) before = false;
      behind = behind || o->grow != nullptr || (before && o->large);
    }
    if (!behind && (held_ + w.more <= budget_ || largeFrames_ == 0)) return true;
    return shortest(w);
  }
  if (held_ + w.more <= budget_) return true;
  if (held_ + w.least <= budget_) {
    w.more = w.least;
    return true;
  }
  return !w.grow->slow && shortest(w);
}

bool frameBudget::shortest(const waiter& w) const {
  // Among equals the frame that started first, then the start that came first. A frame read
  // whole keeps its place until it has been handled, so no more than kPast at a time hold
  // what the budget does not; a slow one has none.
  size_t ahead = 0;
  bool before = true;
  for (const frame& f : frames_) {
    if (&f == w.grow) {
      before = false;
      continue;
    }
    if (f.size <= kSmallFrame || f.slow) continue;
    const uint64_t left = f.size - f.held;
    if (left < w.left || (left == w.left && before)) ++ahead;
  }
  before = true;
  for (const waiter* o : waiters_) {
    if (o == &w) {
      before = false;
    } else if (o->large && o->grow == nullptr &&
               (o->left < w.left || (o->left == w.left && before && w.grow == nullptr))) {
      ++ahead;
    }
  }
  return ahead < kPast;
}

void frameBudget::leave(std::list<waiter*>::iterator it, bool took) {
  waiters_.erase(it);
  bool starts = !took;
  for (const waiter* o : waiters_) starts = starts || (o->large && o->grow == nullptr);
  if (starts) wakeAll();
}

void frameBudget::release(std::list<frame>::iterator f) {
  std::lock_guard lk(mu_);
  held_ -= f->held;
  if (f->slow) slowHeld_ -= f->held;
  if (f->size > kSmallFrame) {
    --largeFrames_;
  } else {
    smallHeld_ -= f->held;
  }
  frames_.erase(f);
  wakeAll();
}

// Under mu_: a waiter's Wake lives until it has left the line, which needs mu_.
void frameBudget::wakeAll() {
  for (waiter* w : waiters_) {
    w->woken = true;
    w->wake->Send();
  }
}

}  // namespace vantorel::plugins
