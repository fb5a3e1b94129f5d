// Waiting for another thread's work to show in tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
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

enum class Reach { Exactly, AtLeast };

// Waits until count() equals want (or reaches it); a failure says the count it saw last, so a
// wait that gave up tells how far the work got.
template <class F>
::testing::AssertionResult EventuallyCount(
    F&& count, size_t want, Reach reach = Reach::Exactly,
    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const bool at_least = reach == Reach::AtLeast;
  size_t seen = 0;
  const bool met = Eventually(
      [&] {
        seen = static_cast<size_t>(count());
        return at_least ? seen >= want : seen == want;
      },
      limit);
  if (met) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "counted " << seen << ", waited for " << (at_least ? "at least " : "") << want;
}

}  // namespace vantorel::testutil
