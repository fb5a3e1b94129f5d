// The fake pad as a process of its own, for the browser tests: makes the pad's port in the
// folder given, prints its path, and answers like a pad until its standard input closes.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "testutil/fake_pad.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vantorel-fake-pad <folder>\n");
    return 2;
  }
  vantorel::testutil::FakePad pad(argv[1]);
  std::printf("%s\n", pad.Path().c_str());
  std::fflush(stdout);
  char buf[256];
  while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  return 0;
}
