// A guard for the media tests that run real tasks (their waits use testutil::Eventually).
#pragma once

#include "base/context.h"

namespace vantorel::media::testing {

// Cancels on every way out of a test, so a failed assertion never leaves a task running.
struct CancelOnExit {
  base::CancelSource& s;
  ~CancelOnExit() { s.Cancel(); }
};

}  // namespace vantorel::media::testing
