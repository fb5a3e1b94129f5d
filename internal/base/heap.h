// The memory allocator's settings for a program that runs for weeks with many mostly idle
// threads.
#pragma once

#include <cstddef>

namespace vantorel::base {

// Arenas the allocator may keep: threads share them instead of one each.
inline constexpr int kHeapArenas = 2;
// Blocks from this size on that the free memory cannot hold are mapped on their own and given
// back whole when freed.
inline constexpr size_t kHeapMapFrom = 64 << 10;
// Free memory an arena keeps at its end for the next blocks; beyond it goes back.
inline constexpr size_t kHeapKeepFree = 1 << 20;

// Applies the three. Call first in main, before any thread starts: arenas are handed out as
// threads first allocate.
void TuneHeap();

}  // namespace vantorel::base
