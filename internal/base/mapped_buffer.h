// A byte buffer in memory mapped for it alone: it grows without its bytes being copied (the
// system moves the pages along) and goes back to the system whole once freed, so a buffer
// filled from outside can grow with what arrived instead of being reserved up front.
#pragma once

#include <cstddef>
#include <string_view>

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

}  // namespace vantorel::base
