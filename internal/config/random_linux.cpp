/*
 * Fills buf with n bytes from getrandom, retrying after signal interruptions and looping because
 * one call may return fewer bytes than asked.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "config/random.h"

namespace vantorel::config {

base::Status randomBytes(unsigned char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(buf + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return base::Fail(std::string("getrandom: ") + std::strerror(errno));
    }
    got += size_t(r);
  }
  return base::Ok();
}

}  // namespace vantorel::config
