#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "base/mapped_buffer.h"

namespace vantorel::base {

namespace {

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

}  // namespace vantorel::base
