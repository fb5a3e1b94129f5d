// The memory allocator's settings for a program that runs for weeks with many mostly idle
// threads.
#pragma once

#include <chrono>
#include <cstddef>

#include "base/clock.h"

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
// threads first allocate. With VANTOREL_HEAP=glibc in the environment, this, HeapBurst and
// GiveBackHeap do nothing: glibc's own settings, for measuring the tuning against.
void TuneHeap();

// Free memory the arenas may hold between blocks in use before GiveBackHeap returns it.
inline constexpr size_t kHeapGiveBackFrom = 4 << 20;

// Gives the arenas' free pages back to the system, wherever they lie, once they hold more than
// kHeapGiveBackFrom free; a little stays for the next blocks, whose pages would only be faulted
// in again.
void GiveBackHeap();

// While a burst of large blocks goes on, what an arena keeps free at its end, and the size from
// which blocks are mapped on their own (glibc's own largest): an upload's body, its pixels and
// its PNG, freed, are there again for the next upload instead of being faulted in afresh.
inline constexpr size_t kHeapBurstKeepFree = 64 << 20;
inline constexpr size_t kHeapBurstMapFrom = 32 << 20;
// A burst is over once none of its work has run for this long.
inline constexpr Duration kHeapQuiet = std::chrono::seconds(2);

// Work that makes and frees large blocks (an upload, a scene's pictures), for as long as it
// lives: the arenas keep what it frees until KeepHeap finds the burst over. Any thread, any
// number at once.
class HeapBurst {
 public:
  HeapBurst();
  ~HeapBurst();
  HeapBurst(const HeapBurst&) = delete;
  HeapBurst& operator=(const HeapBurst&) = delete;
};

// Once no HeapBurst has lived for kHeapQuiet, puts the arenas' settings back and gives their
// free pages back (GiveBackHeap). Quick: called about once a second by a periodic task that
// runs anyway (the quiet time counts from the first call that sees the last end, so the
// give-back comes up to one period later), instead of a thread waiting for the end; without
// it, a burst's memory stays in the arenas.
void KeepHeap(Clock& clock);

// Gives back at once the blocks the keeper holds for the bursts' ends and puts the usual
// settings back: at the program's orderly end, once its threads have ended, so that nothing of
// the keeper's is left at exit (a sanitized build's leak check finds none). The process's exit
// gives the blocks back for a program that does not call it.
void ReleaseHeap();

}  // namespace vantorel::base
