// The memory allocator's settings for a program that runs for weeks with many mostly idle
// threads.
#pragma once

#include <cstddef>

namespace vantorel::base {

// Arenas the allocator may keep: threads share them instead of one each.
inline constexpr int kHeapArenas = 2;
// Blocks from this size on that the free memory cannot hold are mapped on their own and given
// back whole when freed. Above every buffer of a picture the pad shows or the library keeps
// (960 × 720 at four bytes a pixel, its filtered rows, its PNG), so those come from the arenas
// instead of a fresh zero-filled mapping each.
inline constexpr size_t kHeapMapFrom = 8 << 20;
// Free memory an arena keeps at its end for the next blocks; beyond it goes back.
inline constexpr size_t kHeapKeepFree = 1 << 20;

// Applies the three. Call first in main, before any thread starts: arenas are handed out as
// threads first allocate.
void TuneHeap();

// Free memory the arenas may hold between blocks in use before GiveBackHeap returns it.
inline constexpr size_t kHeapGiveBackFrom = 4 << 20;

// Gives the arenas' free pages back to the system, wherever they lie, once they hold more than
// kHeapGiveBackFrom free. For the end of a burst of large blocks (an upload, a scene's
// pictures), which would otherwise stay resident between blocks still in use; a small burst
// stays for the next one, whose pages would only be faulted in again.
void GiveBackHeap();

}  // namespace vantorel::base
