// Cancellation shared by every long-running task, and the two channel kinds they wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace vantorel::base {

namespace detail {
struct ContextState;
}

// A view of a cancellation: cheap to copy; a default Context is never cancelled.
class Context {
 public:
  Context() = default;
  bool Cancelled() const;
  std::stop_token Token() const;

 private:
  friend class CancelSource;
  explicit Context(std::shared_ptr<detail::ContextState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> state_;
};

// Owns a cancellation. A child source is cancelled with its parent context, or on its own.
class CancelSource {
 public:
  CancelSource();
  explicit CancelSource(const Context& parent);
  Context Ctx() const { return Context(state_); }
  void Cancel();

 private:
  std::shared_ptr<detail::ContextState> state_;
};

// Sleeps on the real clock for d; returns false when ctx was cancelled first.
bool WaitFor(const Context& ctx, std::chrono::nanoseconds d);

enum class WaitResult { Elapsed, Woken, Cancelled };

// The waiting state shared by Wake and the clocks.
struct WaitCore {
  std::mutex m;
  std::condition_variable_any cv;
  bool flag = false;
};

// A channel of capacity one: Send never blocks, bursts coalesce into one wake-up.
class Wake {
 public:
  void Send();
  // Blocks until a signal (consumed) or cancellation; true when woken.
  bool Wait(const Context& ctx);
  // Consumes a pending signal without blocking.
  bool TryReceive();
  WaitCore& Core() { return core_; }

 private:
  WaitCore core_;
};

// A bounded queue: TrySend fails when full, Receive blocks until an item or cancellation.
template <class T>
class Chan {
 public:
  explicit Chan(size_t capacity) : cap_(capacity == 0 ? 1 : capacity) {}

  bool TrySend(T v) {
    {
      std::lock_guard lk(m_);
      if (closed_ || q_.size() >= cap_) return false;
      q_.push_back(std::move(v));
    }
    cv_.notify_all();
    return true;
  }

  // Blocks while full; false when cancelled or closed.
  bool Send(const Context& ctx, T v) {
    {
      std::unique_lock lk(m_);
      if (!cv_.wait(lk, ctx.Token(), [&] { return closed_ || q_.size() < cap_; })) return false;
      if (closed_) return false;
      q_.push_back(std::move(v));
    }
    cv_.notify_all();
    return true;
  }

  std::optional<T> Receive(const Context& ctx) {
    std::optional<T> out;
    {
      std::unique_lock lk(m_);
      if (!cv_.wait(lk, ctx.Token(), [&] { return closed_ || !q_.empty(); })) return std::nullopt;
      if (q_.empty()) return std::nullopt;
      out.emplace(std::move(q_.front()));
      q_.pop_front();
    }
    cv_.notify_all();
    return out;
  }

  std::optional<T> TryReceive() {
    std::optional<T> out;
    {
      std::lock_guard lk(m_);
      if (q_.empty()) return std::nullopt;
      out.emplace(std::move(q_.front()));
      q_.pop_front();
    }
    cv_.notify_all();
    return out;
  }

  // Wakes every waiter; queued items can still be received.
  void Close() {
    {
      std::lock_guard lk(m_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  size_t Size() const {
    std::lock_guard lk(m_);
    return q_.size();
  }
  size_t Capacity() const { return cap_; }

 private:
  mutable std::mutex m_;
  std::condition_variable_any cv_;
  std::deque<T> q_;
  size_t cap_;
  bool closed_ = false;
};

}  // namespace vantorel::base
