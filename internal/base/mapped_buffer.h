// A byte buffer in memory mapped for it alone: it grows without its bytes being copied (the
// system moves the pages along) and goes back to the system whole once freed, so a buffer
// filled from outside can grow with what arrived instead of being reserved up front.
#pragma once

#include <cstddef>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace vantorel::base {

class MappedBuffer {
 public:
  MappedBuffer() = default;
  ~MappedBuffer();
  MappedBuffer(MappedBuffer&& o) noexcept;
  MappedBuffer& operator=(MappedBuffer&& o) noexcept;
  MappedBuffer(const MappedBuffer&) = delete;
  MappedBuffer& operator=(const MappedBuffer&) = delete;

  // Room for at least n bytes, the bytes there kept. Fails when the system has no room: the
  // buffer stays as it was.
  Status Reserve(size_t n);
  // Within Capacity(); the bytes up to n are whatever was written there (zero where nothing was).
  void Resize(size_t n) { size_ = n; }

  char* Data() { return p_; }
  const char* Data() const { return p_; }
  size_t Size() const { return size_; }
  size_t Capacity() const { return cap_; }
  std::string_view View() const { return {p_, size_}; }

 private:
  void free();

  char* p_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

// Buffers that went, kept for the next ones: their pages are in place already, where a fresh
// mapping would fault each in anew and its moves and unmapping stop every thread of the
// process. What it keeps and what it lent out (at their size when taken) are bounded together,
// and a buffer goes back to the system once kept longer than a while (at the next Give or
// Trim).
class MappedPool {
 public:
  MappedPool(size_t cap, Duration keep, Clock& clock) : cap_(cap), keep_(keep), clock_(clock) {}
  MappedPool(const MappedPool&) = delete;
  MappedPool& operator=(const MappedPool&) = delete;

  // The buffer given back last (empty, its room kept and lent at its capacity now), or a new
  // one.
  MappedBuffer Take();
  // Takes b back; lent is its capacity when it was taken (0 for one the pool did not lend). It
  // is kept while the pool holds no more than its cap with it.
  void Give(MappedBuffer b, size_t lent);
  // Frees the buffers kept longer than the pool keeps them.
  void Trim();
  // The room of the buffers kept, and of those lent.
  size_t Held() const;
  // A new cap, for what is given back from now on.
  void SetCap(size_t cap);

 private:
  void trim(MonoTime now);

  size_t cap_;
  const Duration keep_;
  Clock& clock_;
  mutable std::mutex mu_;
  struct kept {
    MappedBuffer buf;
    MonoTime since;
  };
  std::vector<kept> kept_;  // the oldest first
  size_t bytes_ = 0;        // kept and lent
};

}  // namespace vantorel::base
