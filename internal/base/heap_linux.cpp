#include <malloc.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/heap.h"

namespace vantorel::base {

namespace {

// VANTOREL_HEAP=glibc: glibc's own settings, no give-back; the baseline the upload bench
// measures the tuning against, in the same binary.
bool untuned() {
  static const bool plain = [] {
    const char* v = std::getenv("VANTOREL_HEAP");
    return v != nullptr && std::string_view(v) == "glibc";
  }();
  return plain;
}

void setThresholds(size_t mapFrom, size_t keepFree) {
  ::mallopt(M_MMAP_THRESHOLD, int(mapFrom));
  ::mallopt(M_TRIM_THRESHOLD, int(keepFree));
}

// A block that a burst takes in the arena of its thread and that goes back at the burst's end,
// once the usual thresholds are set again: freeing a block this large makes glibc trim the end
// of its arena, which malloc_trim does only for the first one.
constexpr size_t kTokenSize = 64 << 10;
// Tokens kept for the burst's end; more threads than this share the arenas anyway.
constexpr size_t kMaxTokens = 16;

// The bursts of the process: the heap is one for all of them.
struct bursts {
  std::mutex mu;
  int live = 0;         // HeapBursts alive
  bool raised = false;  // the burst thresholds are set
  std::vector<void*> tokens;
  bool ended = false;                 // one ended since KeepHeap last looked
  std::optional<MonoTime> quietFrom;  // the look that first found none alive

  ~bursts() {
    for (void* t : tokens) std::free(t);
  }
};

bursts& allBursts() {
  static bursts b;
  return b;
}

}  // namespace

void TuneHeap() {
  if (untuned()) return;
  // glibc gives every thread an arena of its own (up to eight per core), and each keeps the
  // memory its thread once used: thirty threads held more free memory than live data.
  ::mallopt(M_ARENA_MAX, kHeapArenas);
  // Fixed thresholds. glibc raises its own to the largest block freed so far, after which large
  // short-lived buffers (a socket table, an encoded reply, an event frame) stay in the arenas,
  // and the resident size keeps the largest burst the machine ever caused. The kept end is large
  // enough that the frames sent twice a second are not given back and faulted in again each
  // time; a burst of pictures raises both while it lasts (HeapBurst).
  setThresholds(kHeapMapFrom, kHeapKeepFree);
}

void GiveBackHeap() {
  if (untuned()) return;
  if (::mallinfo2().fordblks > kHeapGiveBackFrom) ::malloc_trim(0);
}

HeapBurst::HeapBurst() {
  if (untuned()) return;
  bursts& b = allBursts();
  std::lock_guard lock(b.mu);
  ++b.live;
  if (!b.raised) {
    b.raised = true;
    setThresholds(kHeapBurstMapFrom, kHeapBurstKeepFree);
  }
  if (b.tokens.size() < kMaxTokens) b.tokens.push_back(std::malloc(kTokenSize));
}

HeapBurst::~HeapBurst() {
  if (untuned()) return;
  bursts& b = allBursts();
  std::lock_guard lock(b.mu);
  --b.live;
  b.ended = true;
}

void ReleaseHeap() {
  if (untuned()) return;
  bursts& b = allBursts();
  std::vector<void*> tokens;
  {
    std::lock_guard lock(b.mu);
    b.quietFrom.reset();
    if (b.raised && b.live == 0) {
      b.raised = false;
      setThresholds(kHeapMapFrom, kHeapKeepFree);
    }
    tokens.swap(b.tokens);
  }
  for (void* t : tokens) std::free(t);
}

void KeepHeap(Clock& clock) {
  if (untuned()) return;
  bursts& b = allBursts();
  const MonoTime now = clock.Mono();
  std::vector<void*> tokens;
  {
    std::lock_guard lock(b.mu);
    const bool ended = std::exchange(b.ended, false);
    if (!b.raised || b.live > 0) {
      b.quietFrom.reset();
      return;
    }
    // Another end: the quiet time starts again.
    if (ended || !b.quietFrom) {
      b.quietFrom = now;
      return;
    }
    if (now - *b.quietFrom < kHeapQuiet) return;
    b.quietFrom.reset();
    b.raised = false;
    setThresholds(kHeapMapFrom, kHeapKeepFree);
    tokens.swap(b.tokens);
  }
  for (void* t : tokens) std::free(t);
  GiveBackHeap();
}

}  // namespace vantorel::base
