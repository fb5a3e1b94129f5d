// A source's loop on a thread of its own for the tests that drive it from outside.
#pragma once

#include <functional>
#include <thread>

#include "base/context.h"

namespace vantorel::data::testing {

// Runs fn on a thread of its own; cancels and joins when the test ends, also when an assertion
// failed half-way.
class TaskThread {
 public:
  explicit TaskThread(std::function<void(const base::Context&)> fn)
      : thread_([this, fn = std::move(fn)] { fn(cs_.Ctx()); }) {}
  ~TaskThread() { Stop(); }
  TaskThread(const TaskThread&) = delete;
  TaskThread& operator=(const TaskThread&) = delete;
  void Stop() {
    cs_.Cancel();
    if (thread_.joinable()) thread_.join();
  }

 private:
  base::CancelSource cs_;
  std::jthread thread_;
};

}  // namespace vantorel::data::testing
