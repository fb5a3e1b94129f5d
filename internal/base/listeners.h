// A list of listeners whose removal waits: the handle an owner gives out drops its listener
// and, before it returns, waits for a call of it under way, so what the listener points to may
// go right after.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vantorel::base {

namespace listeners {

// One added listener: its calls under way and the threads making them (a thread twice when a
// call nests), guarded by the list's lock.
struct entry {
  virtual ~entry() = default;
  uint64_t id = 0;
  int calls = 0;
  std::vector<std::thread::id> callers;
  bool removed = false;
};

// The part of a list its handles share. Outlives the list while a handle or a call holds it.
class core {
 public:
  bool add(const std::shared_ptr<entry>& e);  // false when closed
  std::vector<std::shared_ptr<entry>> snapshot();
  // Counts a call of e; false when e was removed meanwhile (it is not called).
  bool enter(entry& e);
  void leave(entry& e);
  void remove(entry& e);
  void close();
  size_t size();
  int underWay();  // calls under way, all listeners
  int waiting();   // removals waiting for a call to end

 private:
  // Until no call of e is under way on a thread other than this one: a listener may remove
  // itself, or end its owner, from inside a call of it.
  void waitIdle(std::unique_lock<std::mutex>& lk, const entry& e);

  std::mutex mu_;
  std::condition_variable left_;  // a call ended while a removal waits
  int waiting_ = 0;               // removals waiting for left_
  std::map<uint64_t, std::shared_ptr<entry>> entries_;
  uint64_t next_ = 1;
  bool closed_ = false;
};

}  // namespace listeners

// The handle of one added listener; move-only. Reset, or its end, removes the listener and
// waits for a call of it under way on another thread, so that none is under way or to come
// once it returns. Keep it as a member declared after (so dropped before) what the listener
// reaches, or reset it first in the destructor. An empty handle (default, moved from, or
// refused by a closed list) does nothing.
class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  Subscription(std::weak_ptr<listeners::core> c, std::weak_ptr<listeners::entry> e)
      : core_(std::move(c)), entry_(std::move(e)), held_(true) {}
  ~Subscription() { Reset(); }
  Subscription(Subscription&& o) noexcept
      : core_(std::move(o.core_)),
        entry_(std::move(o.entry_)),
        held_(std::exchange(o.held_, false)) {}
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      Reset();
      core_ = std::move(o.core_);
      entry_ = std::move(o.entry_);
      held_ = std::exchange(o.held_, false);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  void Reset();
  // Whether it holds a listener that was added.
  explicit operator bool() const { return held_; }

 private:
  std::weak_ptr<listeners::core> core_;
  // Weak, so that the listener's captures go with its list; a call under way holds it.
  std::weak_ptr<listeners::entry> entry_;
  bool held_ = false;
};

// Listeners called outside any lock of their owner: Call copies the list under the list's own
// lock and calls each one after it, counting each call under way (down also when a listener
// throws; the throw goes on to Call's caller and the later listeners are not called).
template <class... Args>
class Listeners {
 public:
  using Fn = std::function<void(Args...)>;

  Listeners() = default;
  // Closes: a call under way on another thread ends first.
  ~Listeners() { core_->close(); }
  Listeners(const Listeners&) = delete;
  Listeners& operator=(const Listeners&) = delete;

  // The listener sees calls that begin after it was added. Empty handle once closed.
  [[nodiscard]] Subscription Add(Fn fn) {
    auto e = std::make_shared<typed>();
    e->fn = std::move(fn);
    if (!core_->add(e)) return Subscription();
    return Subscription(core_, e);
  }

  void Call(Args... args) {
    const std::shared_ptr<listeners::core> c = core_;  // a call may end the list's owner
    for (const auto& e : c->snapshot()) {
      if (!c->enter(*e)) continue;
      struct leaving {
        listeners::core& c;
        listeners::entry& e;
        ~leaving() { c.leave(e); }
      } end{*c, *e};
      static_cast<typed&>(*e).fn(args...);
    }
  }

  // An owner's exit step: drops every listener, waits for calls under way on other threads
  // and refuses later adds. Handles given out before then do nothing.
  void Close() { core_->close(); }
  size_t Size() const { return core_->size(); }

  // For tests: calls under way, and removals waiting for one to end.
  int underWay() const { return core_->underWay(); }
  int waiting() const { return core_->waiting(); }

 private:
  struct typed final : listeners::entry {
    Fn fn;
  };
  const std::shared_ptr<listeners::core> core_ = std::make_shared<listeners::core>();
};

}  // namespace vantorel::base
