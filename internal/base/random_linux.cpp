/*
 * Fills a buffer from getrandom and, if that stops short, fills the rest from /dev/urandom;
 * RandomHex hex-encodes such bytes, using the steady clock when both sources fail.
 */
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "base/random.h"
#include "base/text.h"

namespace vantorel::base {

Status RandomBytes(unsigned char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(buf + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      // Any other error leaves got short, and /dev/urandom continues from where getrandom stopped.
      break;
    }
    got += size_t(r);
  }
  if (got == n) return Ok();
  // The message keeps getrandom's errno, read before open can change it.
  const std::string why = std::string("getrandom: ") + std::strerror(errno);
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(why);
  while (got < n) {
    ssize_t r = ::read(fd, buf + got, n - got);
    if (r <= 0) {
      if (r < 0 && errno == EINTR) continue;
      break;
    }
    got += size_t(r);
  }
  ::close(fd);
  if (got != n) return Fail(why);
  return Ok();
}

std::string RandomHex(size_t n) {
  std::vector<unsigned char> b(n);
  if (!RandomBytes(b.data(), n)) {
    auto t = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(t >> (8 * (i % 8)));
  }
  return HexLower(b.data(), n);
}

}  // namespace vantorel::base
