// The memory allocator's settings for a program that runs for weeks with many mostly idle
// threads.
#pragma once

#include <cstddef>

namespace vantorel::base {

// Arenas the allocator may keep: threads share them instead of one each.
inline constexpr int kHeapArenas = 2;
// Blocks from this size on are mapped on their own and given back whole when freed.
inline constexpr size_t kHeapMapFrom = 64 << 10;

// Applies both. Call first in main, before any thread starts: arenas are handed out as threads
// first allocate.
void TuneHeap();

}  // namespace vantorel::base
