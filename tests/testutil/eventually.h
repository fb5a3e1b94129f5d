// Waiting for another thread's work to show in tests.
#pragma once

#include <chrono>
#include <thread>

namespace vantorel::testutil {

// Polls pred every step until it holds, giving up after at least limit of real time; bounds a
// wait for work done elsewhere, never used to time anything.
template <class F>
bool Eventually(F&& pred, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
  for (auto waited = std::chrono::milliseconds(0); waited < limit; waited += step) {
    if (pred()) return true;
    std::this_thread::sleep_for(step);
  }
  return pred();
}

}  // namespace vantorel::testutil
