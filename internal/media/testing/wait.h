// Waiting helpers for the media tests that run real tasks.
#pragma once

#include <chrono>
#include <thread>

#include "base/context.h"

namespace vantorel::media::testing {

// Cancels on every way out of a test, so a failed assertion never leaves a task running.
struct CancelOnExit {
  base::CancelSource& s;
  ~CancelOnExit() { s.Cancel(); }
};

// Waits (real time, at least limit before giving up) for another task's work to show; never
// for timing.
template <class F>
bool eventually(F&& pred, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
  for (auto waited = std::chrono::milliseconds(0); waited < limit; waited += step) {
    if (pred()) return true;
    std::this_thread::sleep_for(step);
  }
  return pred();
}

}  // namespace vantorel::media::testing
