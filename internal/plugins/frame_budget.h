// The bytes of plug-in frames in flight, all sessions together. A frame is read only once its
// declared length has room, so many large frames at once cost the budget, not their sum; the
// plug-in's own writes wait in the meantime.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>

#include "base/context.h"

namespace vantorel::plugins {

class frameBudget {
 public:
  // Frames up to this size may also take the budget's spare (an eighth of it) and wait in no
  // line: a session reads one frame at a time, so at 64 sessions small frames hold at most
  // 4 MiB, and a plug-in's everyday requests never wait behind large ones.
  static constexpr uint64_t kSmallFrame = 64 * 1024;

  explicit frameBudget(uint64_t budget) : budget_(budget) {}
  frameBudget(const frameBudget&) = delete;
  frameBudget& operator=(const frameBudget&) = delete;

  // What a frame holds of the budget until it goes.
  class lease {
   public:
    lease(lease&& o) noexcept : b_(o.b_), n_(o.n_) { o.b_ = nullptr; }
    lease& operator=(lease&&) = delete;
    ~lease() {
      if (b_ != nullptr) b_->release(n_);
    }

   private:
    friend class frameBudget;
    lease(frameBudget* b, uint64_t n) : b_(b), n_(n) {}
    frameBudget* b_;
    uint64_t n_;
  };

  // Waits until n bytes have room: a small frame while the budget and its spare hold it; a
  // larger one in arrival order, while the budget holds it or, larger than the whole budget,
  // once no other large frame is in flight. Nothing when ctx is cancelled or gone() holds;
  // whoever makes gone() hold sends wake.
  template <class Gone>
  std::optional<lease> take(uint64_t n, base::Wake& wake, const base::Context& ctx, Gone&& gone) {
    waiter w{n, n > kSmallFrame, &wake};
    std::unique_lock lk(mu_);
    auto it = waiters_.insert(waiters_.end(), &w);
    for (;;) {
      if (!gone() && !ctx.Cancelled() && fits(w)) {
        held_ += n;
        if (w.large) largeHeld_ += n;
        leave(it);
        return lease(this, n);
      }
      if (gone() || ctx.Cancelled()) {
        leave(it);
        return std::nullopt;
      }
      lk.unlock();
      (void)wake.Wait(ctx);
      lk.lock();
    }
  }

  void setLimit(uint64_t budget) {
    std::lock_guard lk(mu_);
    budget_ = budget;
  }
  // Bytes held now, and sessions waiting for room.
  uint64_t held() const {
    std::lock_guard lk(mu_);
    return held_;
  }
  size_t waiting() const {
    std::lock_guard lk(mu_);
    return waiters_.size();
  }

 private:
  struct waiter {
    uint64_t n;
    bool large;
    base::Wake* wake;
  };
  bool fits(const waiter& w) const;
  // Takes w out of the line; the others look again, as the first in line may have changed.
  void leave(std::list<waiter*>::iterator it);
  void release(uint64_t n);
  void wakeAll();

  mutable std::mutex mu_;
  uint64_t budget_;
  uint64_t held_ = 0;
  uint64_t largeHeld_ = 0;
  std::list<waiter*> waiters_;
};

}  // namespace vantorel::plugins
