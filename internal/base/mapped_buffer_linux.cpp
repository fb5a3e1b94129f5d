/*
 * Backs MappedBuffer with private anonymous mappings grown by mremap, which may move the pages
 * instead of copying the bytes. MappedPool keeps returned buffers in a mutex-guarded vector,
 * oldest first, and bytes_ counts both kept capacity and capacity still lent out. Take leaves the
 * count unchanged, and Give subtracts the lent amount before deciding whether the returned buffer
 * fits under the cap.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/mapped_buffer.h"

namespace vantorel::base {

namespace {

// Rounds up to whole pages; with 4096-byte pages, n = 5000 gives 8192.
size_t pageRound(size_t n) {
  static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  return (n + page - 1) / page * page;
}

}  // namespace

MappedBuffer::~MappedBuffer() { free(); }

MappedBuffer::MappedBuffer(MappedBuffer&& o) noexcept
    : p_(std::exchange(o.p_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      cap_(std::exchange(o.cap_, 0)) {}

MappedBuffer& MappedBuffer::operator=(MappedBuffer&& o) noexcept {
  if (this != &o) {
    free();
    p_ = std::exchange(o.p_, nullptr);
    size_ = std::exchange(o.size_, 0);
    cap_ = std::exchange(o.cap_, 0);
  }
  return *this;
}

void MappedBuffer::free() {
  if (p_ != nullptr) ::munmap(p_, cap_);
  p_ = nullptr;
  size_ = cap_ = 0;
}

Status MappedBuffer::Reserve(size_t n) {
  if (n <= cap_) return Ok();
  const size_t want = pageRound(n);
  // The first reservation maps fresh pages and later ones grow the mapping. On failure p_ and cap_
  // stay as they were.
  void* p = p_ == nullptr
                ? ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                : ::mremap(p_, cap_, want, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) {
    return Fail("no memory for " + std::to_string(want) + " bytes: " + std::strerror(errno),
                ErrorKind::TooLarge);
  }
  p_ = static_cast<char*>(p);
  cap_ = want;
  return Ok();
}

MappedBuffer MappedPool::Take() {
  std::lock_guard lk(mu_);
  if (kept_.empty()) return {};
  MappedBuffer b = std::move(kept_.back().buf);
  kept_.pop_back();
  b.Resize(0);
  return b;
}

void MappedPool::Give(MappedBuffer b, size_t lent) {
  const MonoTime now = clock_.Mono();
  std::lock_guard lk(mu_);
  // The min keeps the count from wrapping below zero when lent exceeds what is counted.
  bytes_ -= std::min(lent, bytes_);
  trim(now);
  // Expired buffers are dropped first, so their room counts for this one. A buffer that does not
  // fit is unmapped when b goes out of scope.
  if (b.Capacity() == 0 || bytes_ + b.Capacity() > cap_) return;
  bytes_ += b.Capacity();
  kept_.push_back({std::move(b), now});
}

void MappedPool::Trim() {
  const MonoTime now = clock_.Mono();
  std::lock_guard lk(mu_);
  trim(now);
}

size_t MappedPool::Held() const {
  std::lock_guard lk(mu_);
  return bytes_;
}

void MappedPool::SetCap(size_t cap) {
  std::lock_guard lk(mu_);
  cap_ = cap;
}

void MappedPool::trim(MonoTime now) {
  size_t n = 0;
  while (n < kept_.size() && now - kept_[n].since >= keep_) bytes_ -= kept_[n++].buf.Capacity();
  kept_.erase(kept_.begin(), kept_.begin() + ptrdiff_t(n));
}

}  // namespace vantorel::base
