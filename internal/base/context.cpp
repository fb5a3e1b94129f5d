/*
 * Keeps cancellation as shared std::stop_source state: a CancelSource owns it, each Context made
 * from it reads it, and a child source registers a callback on its parent's token so the parent's
 * stop reaches the child. Wake is one flag under a mutex, so several Sends before a receive
 * collapse into one.
 */
#include "base/context.h"

#include <functional>
#include <optional>

namespace vantorel::base {
namespace detail {
struct ContextState {
  std::stop_source src;
  // Keeps the parent alive and forwards its cancellation.
  std::shared_ptr<ContextState> parent;
  std::optional<std::stop_callback<std::function<void()>>> link;
};
}  // namespace detail

bool Context::Cancelled() const { return state_ && state_->src.stop_requested(); }

std::stop_token Context::Token() const {
  return state_ ? state_->src.get_token() : std::stop_token{};
}

CancelSource::CancelSource() : state_(std::make_shared<detail::ContextState>()) {}

CancelSource::CancelSource(const Context& parent) : CancelSource() {
  if (!parent.state_) return;
  state_->parent = parent.state_;
  // The callback captures a copy of the child's stop_source rather than its state, so the state
  // does not keep itself alive through its own callback; if the parent is already stopped, emplace
  // runs the callback at once.
  std::stop_source child = state_->src;
  state_->link.emplace(parent.state_->src.get_token(),
                       std::function<void()>([child]() mutable { child.request_stop(); }));
}

void CancelSource::Cancel() { state_->src.request_stop(); }

bool WaitFor(const Context& ctx, std::chrono::nanoseconds d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  // The predicate is never true, so only the deadline or a stop on the token ends the wait.
  cv.wait_for(lk, ctx.Token(), d, [] { return false; });
  return !ctx.Cancelled();
}

void Wake::Send() {
  {
    std::lock_guard lk(core_.m);
    core_.flag = true;
  }
  core_.cv.notify_all();
}

bool Wake::Wait(const Context& ctx) {
  std::unique_lock lk(core_.m);
  if (!core_.cv.wait(lk, ctx.Token(), [&] { return core_.flag; })) return false;
  core_.flag = false;
  return true;
}

bool Wake::TryReceive() {
  std::lock_guard lk(core_.m);
  bool was = core_.flag;
  core_.flag = false;
  return was;
}

}  // namespace vantorel::base
