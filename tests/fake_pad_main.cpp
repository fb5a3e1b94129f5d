// The fake pad as a process of its own, for the browser tests: makes the pad's port in the
// folder given, prints its path, and answers like a pad until its standard input closes.
// Lines on standard input: "unplug" takes the port away, "plug" brings a fresh one.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "testutil/fake_pad.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vantorel-fake-pad <folder>\n");
    return 2;
  }
  vantorel::testutil::FakePad pad(argv[1]);
  std::printf("%s\n", pad.Path().c_str());
  std::fflush(stdout);
  std::string line;
  char buf[256];
  for (ssize_t n; (n = ::read(STDIN_FILENO, buf, sizeof buf)) > 0;) {
    line.append(buf, size_t(n));
    for (size_t nl; (nl = line.find('\n')) != std::string::npos; line.erase(0, nl + 1)) {
      const std::string_view cmd(line.data(), nl);
      if (cmd == "unplug") pad.HangUp();
      if (cmd == "plug") pad.Replug();
    }
  }
  return 0;
}
