#include <malloc.h>

#include "base/heap.h"

namespace vantorel::base {

void TuneHeap() {
  // glibc gives every thread an arena of its own (up to eight per core), and each keeps the
  // memory its thread once used: thirty threads held more free memory than live data.
  ::mallopt(M_ARENA_MAX, kHeapArenas);
  // Fixed thresholds. glibc raises its own to the largest block freed so far, after which large
  // short-lived buffers (a socket table, an encoded reply, an event frame) stay in the arenas,
  // and the resident size keeps the largest burst the machine ever caused. The kept end is large
  // enough that the frames sent twice a second are not given back and faulted in again each
  // time; what a picture burst leaves in the middle goes back through GiveBackHeap.
  ::mallopt(M_MMAP_THRESHOLD, int(kHeapMapFrom));
  ::mallopt(M_TRIM_THRESHOLD, int(kHeapKeepFree));
}

void GiveBackHeap() {
  if (::mallinfo2().fordblks > kHeapGiveBackFrom) ::malloc_trim(0);
}

}  // namespace vantorel::base
