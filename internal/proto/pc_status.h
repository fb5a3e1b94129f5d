// The PC status record behind the pad's own PC monitor screen and clock (cmd 1230, sent in a
// pcs frame once a second).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace vantorel::base::json {
class Value;
}

namespace vantorel::proto {

struct PcBoard {
  double temp = 0;
  double rpm = 0;
  int64_t tick = 0;
};

struct PcCPU {
  double temp = 0;
  double tempMax = 0;
  double load = 0;
  double consume = 0;
  double tjMax = 0;
  double core1DistanceToTjMax = 0;
  double core1Temp = 0;
};

struct PcGPU {
  double temp = 0;
  double tempMax = 0;
  double load = 0;
  double consume = 0;
  double rpm = 0;
  double memUsed = 0;
  double memTotal = 0;
  double freq = 0;
};

struct PcStorage {
  double temp = 0;
  double read = 0;
  double write = 0;
  double percent = 0;
};

struct PcMemory {
  double used = 0;
  double avail = 0;
  double percent = 0;
};

struct PcNetwork {
  double up = 0;
  double down = 0;
  double linkUp = 0;
};

inline constexpr int64_t kPcStatusCmd = 1230;

// An absent part is left out of the JSON; the firmware then keeps its last reading of it.
struct PcStatus {
  int64_t time = 0;
  std::optional<PcBoard> board;
  std::optional<PcCPU> cpu;
  std::optional<PcGPU> gpu;
  std::optional<PcStorage> storage;
  std::optional<PcMemory> memory;
  std::optional<PcNetwork> network;
  int64_t cmd = kPcStatusCmd;

  base::json::Value ToJSON() const;
};

// Reads a record as a hardware plug-in sends it; keys match without regard to case, absent and
// null parts stay absent, and a part of the wrong type fails the whole record.
base::Result<PcStatus> ParsePcStatus(std::string_view text);

}  // namespace vantorel::proto
