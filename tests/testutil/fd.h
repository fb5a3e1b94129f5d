// A descriptor for tests, closed when its holder goes.
#pragma once

#include <unistd.h>

namespace vantorel::testutil {

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

}  // namespace vantorel::testutil
