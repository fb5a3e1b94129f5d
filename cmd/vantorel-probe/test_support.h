// Helpers shared by the probe's tests: reading what the probe wrote and waiting for its threads.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "probe.h"
#include "testutil/eventually.h"

namespace vantorel::probe::testsupport {

inline std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Waits (real time, bounded) for something another thread does; never used to time anything.
template <class F>
bool eventually(F&& pred, std::chrono::milliseconds limit = std::chrono::seconds(5),
                std::chrono::milliseconds step = std::chrono::milliseconds(1)) {
  return testutil::Eventually(pred, limit, step);
}

// A probe on a fake clock whose log goes to memory; its inputs are taken in order.
struct Captured {
  base::FakeClock clock;
  base::CancelSource stop;
  char* buf = nullptr;
  size_t size = 0;
  std::FILE* mem = open_memstream(&buf, &size);
  Probe p{clock, stop.Ctx(), mem};
  ~Captured() {
    std::fclose(mem);
    free(buf);
  }
  std::string text() {
    p.closeLog();
    p.writeLog();
    std::fflush(mem);
    return std::string(buf, size);
  }
  std::vector<PadInput> inputs() {
    std::vector<PadInput> out;
    while (auto in = p.takeInput()) out.push_back(*in);
    return out;
  }
};

}  // namespace vantorel::probe::testsupport
