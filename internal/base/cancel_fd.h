// Tasks that wait in poll(2) end with their context through a descriptor of their own.
#pragma once

#include <initializer_list>
#include <memory>
#include <stop_token>

#include "base/context.h"

namespace vantorel::base {

// A descriptor that turns readable when the context is cancelled (at once when it already is).
class CancelFd {
 public:
  explicit CancelFd(const Context& ctx);
  ~CancelFd();
  CancelFd(const CancelFd&) = delete;
  CancelFd& operator=(const CancelFd&) = delete;

  // -1 when no descriptor could be made: pollers then wait with a time-out instead.
  int fd() const { return fd_; }

 private:
  int fd_;
  std::unique_ptr<std::stop_callback<std::function<void()>>> onCancel_;
};

// Waits for the first of the signals, which must be blocked in every thread; answers it, or 0
// when the context ends first.
int WaitSignal(const Context& ctx, std::initializer_list<int> signals);

}  // namespace vantorel::base
