// The pace a long transfer from outside must keep to keep what it holds meanwhile: a request
// body of the API, a plug-in's frame. One rule for both, so neither door is the slower one to
// hold memory through.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/clock.h"

namespace vantorel::base {

// Its first kPaceStartBytes (all of it, when shorter) within kPaceStart of its start, then
// kPaceRate bytes a second on average.
inline constexpr uint64_t kPaceStartBytes = 64 * 1024;
inline constexpr std::chrono::seconds kPaceStart{2};
inline constexpr uint64_t kPaceRate = 128 * 1024;

// The last moment a transfer of size bytes, due from start, that has got bytes is on its pace
// (max once it is whole): later it has fallen behind.
inline MonoTime PaceDue(MonoTime start, uint64_t size, uint64_t got) {
  if (got >= size) return MonoTime::max();
  if (got < kPaceStartBytes) return start + kPaceStart;
  const auto more = std::chrono::duration_cast<Duration>(
      std::chrono::duration<double>(double(got - kPaceStartBytes) / double(kPaceRate)));
  return start + kPaceStart + more;
}

}  // namespace vantorel::base
