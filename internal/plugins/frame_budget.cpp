#include "plugins/frame_budget.h"

namespace vantorel::plugins {

bool frameBudget::fits(waiter& w) {
  if (!w.large) return held_ + w.more <= budget_ + budget_ / 8;
  if (w.grow == nullptr) {
    // A frame's start comes after the starts before it and after every frame that waits to
    // grow: those end sooner.
    bool before = true;
    for (const waiter* o : waiters_) {
      if (o == &w) before = false;
      if (o->grow != nullptr || (before && o->large)) return false;
    }
    return held_ + w.more <= budget_ || largeFrames_ == 0;
  }
  if (held_ + w.more <= budget_ || past(w.grow)) return true;
  if (held_ + w.least <= budget_) {
    w.more = w.least;
    return true;
  }
  if (!past(nullptr)) return false;
  bool before = true;
  for (const waiter* o : waiters_) {
    if (o == &w) {
      before = false;
    } else if (o->grow != nullptr && (o->left < w.left || (before && o->left == w.left))) {
      return false;
    }
  }
  *std::ranges::find(over_, nullptr) = w.grow;
  return true;
}

void frameBudget::leave(std::list<waiter*>::iterator it) {
  const bool grew = (*it)->grow != nullptr;
  waiters_.erase(it);
  bool starts = false;
  for (const waiter* o : waiters_) starts = starts || (o->large && o->grow == nullptr);
  if (starts || (grew && past(nullptr))) wakeAll();
}

void frameBudget::release(std::list<frame>::iterator f) {
  std::lock_guard lk(mu_);
  held_ -= f->held;
  if (f->size > kSmallFrame) --largeFrames_;
  if (auto it = std::ranges::find(over_, &*f); it != over_.end()) *it = nullptr;
  frames_.erase(f);
  wakeAll();
}

// Under mu_: a waiter's Wake lives until it has left the line, which needs mu_.
void frameBudget::wakeAll() {
  for (waiter* w : waiters_) w->wake->Send();
}

}  // namespace vantorel::plugins
