// The bytes of plug-in frames in flight, all sessions together. A large frame holds what has
// come of it and a little ahead, growing as it is read, as the API's request bodies do: a
// plug-in that sends slowly holds only what it sent, not what it declared. A frame whose next
// bytes find no room waits for them (the plug-in's own writes wait in the meantime), except
// the kPast frames in flight with the least left to read, which may go past the budget: the
// frames in flight always end, and a short one never waits long behind long ones that come
// slowly. A frame whose bytes stopped coming, or crawl below the pace floor (its reader marks
// it slow), keeps what it holds but no such place, so frames stopped or crawling short of their
// end hold no others up.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "base/context.h"
#include "base/heap.h"
#include "base/mapped_buffer.h"
#include "base/pace.h"

namespace vantorel::plugins {

class frameBudget {
 public:
  // Frames up to this size are held whole from their head on and wait in no line. They may
  // take the budget's room and its spare (an eighth of it), which is theirs alone, whatever
  // larger frames hold: a session reads one frame at a time, so at 64 sessions small frames
  // hold at most 4 MiB, and a plug-in's everyday requests never wait behind large ones.
  static constexpr uint64_t kSmallFrame = 64 * 1024;
  // What a larger one holds ahead of what it reads next: what its pace asks for first.
  static constexpr uint64_t kAhead = base::kPaceStartBytes;
  // Frames that may go past the budget when it is full: the two in flight with the least left
  // to read (the earlier first among equals), read side by side as fast as two whole frames
  // that fill it were. One that newer, shorter frames pass waits again once it needs more.
  static constexpr size_t kPast = 2;

  // Large frames' buffers are kept for the next frames while frames come, a quarter of the
  // budget at most (what a few sessions reading large frames side by side use again and
  // again), and given back once none went there for kHeapQuiet.
  explicit frameBudget(uint64_t budget, base::Clock& clock = base::SystemClock())
      : budget_(budget), buffers_(budget / 4, base::kHeapQuiet, clock) {}
  frameBudget(const frameBudget&) = delete;
  frameBudget& operator=(const frameBudget&) = delete;

 private:
  struct frame {
    uint64_t size;
    uint64_t held;
    bool slow = false;
  };

 public:
  // What a frame holds of the budget until it goes.
  class lease {
   public:
    lease(lease&& o) noexcept : b_(o.b_), f_(o.f_) { o.b_ = nullptr; }
    lease& operator=(lease&&) = delete;
    ~lease() {
      if (b_ != nullptr) b_->release(f_);
    }
    // Of the budget; changed by grow alone, on the frame's own task.
    uint64_t held() const { return f_->held; }

   private:
    friend class frameBudget;
    lease(frameBudget* b, std::list<frame>::iterator f) : b_(b), f_(f) {}
    frameBudget* b_;
    std::list<frame>::iterator f_;
  };

  // Waits until a frame of n bytes has room for its start: a small frame whole, while the
  // budget or the spare holds it; a larger one kAhead of it, in arrival order and after the
  // frames that wait to grow, while the budget holds it (or no other large frame is in flight),
  // or at once when it is one of the kPast with the least left.
  // Nothing when ctx is cancelled or gone() holds; whoever makes gone() hold sends wake.
  // waiting() is called, outside the lock, once the frame starts to wait.
  template <class Gone, class Waiting>
  std::optional<lease> take(uint64_t n, base::Wake& wake, const base::Context& ctx, Gone&& gone,
                            Waiting&& waiting) {
    const bool large = n > kSmallFrame;
    waiter w{.more = large ? std::min(n, kAhead) : n, .left = n, .large = large, .wake = &wake};
    std::unique_lock lk(mu_);
    if (!wait(lk, w, ctx, gone, waiting)) return std::nullopt;
    held_ += w.more;
    if (large) {
      ++largeFrames_;
    } else {
      smallHeld_ += w.more;
    }
    return lease(this, frames_.insert(frames_.end(), frame{n, w.more}));
  }
  template <class Gone>
  std::optional<lease> take(uint64_t n, base::Wake& wake, const base::Context& ctx, Gone&& gone) {
    return take(n, wake, ctx, gone, [] {});
  }

  // Waits until l holds the frame's first need bytes; it takes kAhead more while the budget has
  // room for them. A frame whose bytes find no room waits, unless it is one of the kPast frames
  // in flight with the least left to read, which free their room soonest. False when ctx is
  // cancelled or gone() holds; waiting() as for take.
  template <class Gone, class Waiting>
  bool grow(lease& l, uint64_t need, base::Wake& wake, const base::Context& ctx, Gone&& gone,
            Waiting&& waiting) {
    frame& f = *l.f_;
    need = std::min(need, f.size);
    std::unique_lock lk(mu_);
    if (need <= f.held) return true;
    const uint64_t ahead = std::min(f.size, need + kAhead);
    waiter w{.more = ahead - f.held,
             .least = need - f.held,
             .left = f.size - f.held,
             .large = true,
             .grow = &f,
             .wake = &wake};
    if (!wait(lk, w, ctx, gone, waiting)) return false;
    held_ += w.more;
    f.held += w.more;
    // Within the budget: a slow frame grows only there.
    if (f.slow) slowHeld_ += w.more;
    return true;
  }

  // Marks whether l's frame is slow: its bytes stopped coming, or crawl below the pace floor
  // (its reader tells). A slow frame keeps what it holds and may grow within the budget, but
  // is passed over for the places past it until it is marked otherwise. Slow frames together
  // hold the budget at most: false, and l stays as it was, when l would take them past it (its
  // reader then cuts it off).
  bool slow(lease& l, bool slow) {
    std::lock_guard lk(mu_);
    frame& f = *l.f_;
    if (f.slow == slow) return true;
    if (slow && slowHeld_ + f.held > budget_) return false;
    f.slow = slow;
    if (slow) {
      slowHeld_ += f.held;
    } else {
      slowHeld_ -= f.held;
    }
    // Places past the budget change hands either way (l itself may wait for one).
    wakeAll();
    return true;
  }

  void setLimit(uint64_t budget) {
    {
      std::lock_guard lk(mu_);
      budget_ = budget;
    }
    buffers_.SetCap(budget / 4);
  }
  // Where large frames' buffers come from and go back to.
  base::MappedPool& buffers() { return buffers_; }
  // Bytes held now, and frames waiting for room: those that found none when they last looked
  // and have not been told to look again since.
  uint64_t held() const {
    std::lock_guard lk(mu_);
    return held_;
  }
  size_t waiting() const {
    std::lock_guard lk(mu_);
    return size_t(
        std::count_if(waiters_.begin(), waiters_.end(), [](const waiter* w) { return !w->woken; }));
  }

 private:
  struct waiter {
    uint64_t more = 0;   // what it takes
    uint64_t least = 0;  // growing: what its next bytes need, when more has no room
    uint64_t left = 0;   // the frame's bytes it holds no room for yet
    bool large = false;
    frame* grow = nullptr;  // the frame that grows; none for a frame's start
    base::Wake* wake = nullptr;
    bool woken = false;  // told to look again, and not yet looked
  };
  // Waits in line until w fits (which may lower w.more to what it may take).
  template <class Gone, class Waiting>
  bool wait(std::unique_lock<std::mutex>& lk, waiter& w, const base::Context& ctx, Gone& gone,
            Waiting& waiting) {
    // What fits at once and comes after no one joins no line, and wakes no one.
    if ((w.grow != nullptr || !w.large || waiters_.empty()) && !gone() && !ctx.Cancelled() &&
        fits(w)) {
      return true;
    }
    auto it = waiters_.insert(waiters_.end(), &w);
    bool waited = false;
    for (;;) {
      w.woken = false;
      const bool end = gone() || ctx.Cancelled();
      if (!end && fits(w)) {
        leave(it, true);
        return true;
      }
      if (end) {
        leave(it, false);
        return false;
      }
      lk.unlock();
      if (!waited) {
        waited = true;
        waiting();
      }
      (void)w.wake->Wait(ctx);
      lk.lock();
    }
  }
  bool fits(waiter& w);
  // Whether w is one of the kPast frames in flight, or starts waiting, with the least left.
  bool shortest(const waiter& w) const;
  // Takes w out of the line; the others look again when that may let them in: a start may now
  // be first, and one that gave up no longer comes before them.
  void leave(std::list<waiter*>::iterator it, bool took);
  void release(std::list<frame>::iterator f);
  void wakeAll();

  mutable std::mutex mu_;
  uint64_t budget_;
  uint64_t held_ = 0;
  uint64_t smallHeld_ = 0;
  uint64_t slowHeld_ = 0;
  size_t largeFrames_ = 0;
  std::list<frame> frames_;
  std::list<waiter*> waiters_;
  base::MappedPool buffers_;
};

}  // namespace vantorel::plugins
