#include "base/listeners.h"

#include <algorithm>

namespace vantorel::base {
namespace listeners {

bool core::add(const std::shared_ptr<entry>& e) {
  std::lock_guard lk(mu_);
  if (closed_) return false;
  e->id = next_++;
  entries_.emplace(e->id, e);
  return true;
}

std::vector<std::shared_ptr<entry>> core::snapshot() {
  std::vector<std::shared_ptr<entry>> out;
  std::lock_guard lk(mu_);
  out.reserve(entries_.size());
  for (const auto& [id, e] : entries_) out.push_back(e);
  return out;
}

bool core::enter(entry& e) {
  std::lock_guard lk(mu_);
  if (e.removed) return false;
  ++e.calls;
  e.callers.push_back(std::this_thread::get_id());
  return true;
}

void core::leave(entry& e) {
  bool wake = false;
  {
    std::lock_guard lk(mu_);
    --e.calls;
    auto it = std::find(e.callers.begin(), e.callers.end(), std::this_thread::get_id());
    if (it != e.callers.end()) e.callers.erase(it);
    wake = waiting_ > 0;
  }
  if (wake) left_.notify_all();
}

void core::waitIdle(std::unique_lock<std::mutex>& lk, const entry& e) {
  const auto self = std::this_thread::get_id();
  ++waiting_;
  left_.wait(lk, [&] { return e.calls == std::count(e.callers.begin(), e.callers.end(), self); });
  --waiting_;
}

void core::remove(entry& e) {
  std::shared_ptr<entry> gone;  // let go after the lock: its listener's captures may call back
  std::unique_lock lk(mu_);
  if (auto it = entries_.find(e.id); it != entries_.end()) {
    gone = std::move(it->second);
    entries_.erase(it);
  }
  // Also when a close took it already: that close may still be waiting for another call.
  e.removed = true;
  waitIdle(lk, e);
  lk.unlock();
}

void core::close() {
  std::map<uint64_t, std::shared_ptr<entry>> gone;  // let go after the lock, as in remove
  std::unique_lock lk(mu_);
  closed_ = true;
  gone.swap(entries_);
  for (auto& [id, e] : gone) e->removed = true;
  for (auto& [id, e] : gone) waitIdle(lk, *e);
  lk.unlock();
}

size_t core::size() {
  std::lock_guard lk(mu_);
  return entries_.size();
}

int core::underWay() {
  std::lock_guard lk(mu_);
  int n = 0;
  for (const auto& [id, e] : entries_) n += e->calls;
  return n;
}

int core::waiting() {
  std::lock_guard lk(mu_);
  return waiting_;
}

}  // namespace listeners

void Subscription::Reset() {
  if (!std::exchange(held_, false)) return;
  const auto c = std::exchange(core_, {}).lock();
  const auto e = std::exchange(entry_, {}).lock();
  // A call under way holds both: when either has gone, none is.
  if (c && e) c->remove(*e);
}

}  // namespace vantorel::base
