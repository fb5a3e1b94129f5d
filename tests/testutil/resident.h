// This process's resident size, for tests that check what an input may cost.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>

namespace vantorel::testutil {

// Resident bytes of this process now, and at most since the last reset of the peak.
struct residentBytes {
  size_t now = 0, peak = 0;
};
inline residentBytes resident() {
  residentBytes r;
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) r.now = std::stoull(line.substr(6)) << 10;
    if (line.starts_with("VmHWM:")) r.peak = std::stoull(line.substr(6)) << 10;
  }
  return r;
}
// The peak becomes the resident size of now; false where the kernel does not allow it.
inline bool resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return out.good();
}

}  // namespace vantorel::testutil
