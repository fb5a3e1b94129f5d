// Where the platform collectors read the machine. The defaults are the real machine; tests
// point them at a fake tree in a temporary folder.
#pragma once

#include <string>

#include "base/clock.h"

namespace vantorel::data {

struct MachineRoots {
  std::string proc = "/proc";
  std::string sys = "/sys";
  std::string etc = "/etc";
  std::string fsRoot = "/";  // the system drive
  std::string mounts;        // the mount table; empty means <proc>/self/mounts
  std::string nvml = "libnvidia-ml.so.1";
  base::Clock* clock = nullptr;  // rates are measured on it; nullptr is the system clock

  std::string mountTable() const { return mounts.empty() ? proc + "/self/mounts" : mounts; }
  base::Clock& clk() const { return clock ? *clock : base::SystemClock(); }
};

}  // namespace vantorel::data
