// A limit on a child process of a test: a child that hangs is killed, so the test fails with
// what it printed instead of waiting for ctest's time-out.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "base/clock.h"
#include "base/context.h"
#include "base/process.h"

namespace vantorel::testutil {

// Limits for a child that should be quick are set for a busy two-core machine, where a start
// of the program alone can take tens of seconds; they bound a hang, they time nothing.
inline constexpr std::chrono::seconds kChildLimit(120);

class KillAfter {
 public:
  KillAfter(base::Process& p, std::chrono::seconds limit = kChildLimit)
      : thread_([this, &p, limit] {
          if (base::SystemClock().Sleep(met_.Ctx(), limit) == base::WaitResult::Elapsed) {
            killed_ = true;
            p.Kill();
          }
        }) {}
  ~KillAfter() { met_.Cancel(); }  // before the thread is joined
  KillAfter(const KillAfter&) = delete;
  KillAfter& operator=(const KillAfter&) = delete;

  // Whether the limit passed and the child was killed; read after the child has ended.
  bool Killed() const { return killed_; }

 private:
  base::CancelSource met_;
  std::atomic<bool> killed_{false};
  std::jthread thread_;
};

}  // namespace vantorel::testutil
