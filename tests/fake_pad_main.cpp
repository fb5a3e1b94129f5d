// The fake pad as a process of its own, for the browser tests: makes the pad's port in the
// folder given, prints its path, and answers like a pad until its standard input closes.
// Lines on standard input: "unplug" takes the port away, "plug" brings a fresh one; "wait TEXT"
// forgets the frames so far and prints "seen <microseconds>" once a screen frame holding TEXT
// arrives (or "timeout" after 10 s), for the idle bench's latency mode; "frames" prints each
// frame other than a query received so far as "frame <kind> <payload>" (\n and \r escaped),
// then "end". The port exists only while the pad is up: it goes on "unplug", at the end, and on a
// terminate, hang-up or interrupt signal, before the pseudo-terminal closes.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "testutil/fake_pad.h"

namespace {

// The port's path for the signal handler, which may only unlink and re-raise.
char portPath[4096];

void dropPort(int sig) {
  ::unlink(portPath);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vantorel-fake-pad <folder>\n");
    return 2;
  }
  vantorel::testutil::FakePad pad(argv[1]);
  std::snprintf(portPath, sizeof portPath, "%s", pad.Path().c_str());
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) ::signal(sig, dropPort);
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
      if (cmd == "frames") {
        for (const auto& f : pad.Frames()) {
          if (f.kind == "tvq") continue;
          std::string p;
          for (const char c : f.payload) {
            if (c == '\n') {
              p += "\\n";
            } else if (c == '\r') {
              p += "\\r";
            } else {
              p += c;
            }
          }
          std::printf("frame %s %s\n", f.kind.c_str(), p.c_str());
        }
        std::printf("end\n");
        std::fflush(stdout);
      }
      if (cmd.rfind("wait ", 0) == 0) {
        const std::string text(cmd.substr(5));
        pad.ClearFrames();
        const auto t0 = std::chrono::steady_clock::now();
        const bool seen = pad.WaitFor([&text](const auto& frames) {
          for (const auto& f : frames) {
            if (f.kind != "tvq" && f.payload.find(text) != std::string::npos) return true;
          }
          return false;
        });
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - t0)
                            .count();
        if (seen) {
          std::printf("seen %lld\n", static_cast<long long>(us));
        } else {
          std::printf("timeout\n");
        }
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
