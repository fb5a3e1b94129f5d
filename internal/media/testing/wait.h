// Waiting helpers for the media tests that run real tasks.
#pragma once

#include <chrono>

#include "base/context.h"
#include "testutil/eventually.h"

namespace vantorel::media::testing {

// Cancels on every way out of a test, so a failed assertion never leaves a task running.
struct CancelOnExit {
  base::CancelSource& s;
  ~CancelOnExit() { s.Cancel(); }
};

// Waits (real time, bounded) for another task's work to show; never for timing.
template <class F>
bool eventually(F&& pred, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
  return testutil::Eventually(pred, limit, step);
}

}  // namespace vantorel::media::testing
