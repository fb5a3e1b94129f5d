// The extra system values: per-processor load, the busiest and largest applications, the
// battery, every fixed drive and the ping, every 2 s under "system".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "data/machine_roots.h"
#include "data/store.h"

namespace vantorel::data {

// Read afresh on every tick.
struct ExtraOptions {
  std::string PingHost;  // empty switches the ping off
  bool Processes = true;
};

// One application: its processes summed.
struct ProcInfo {
  std::string Name;
  double CPU = 0;  // percent, 0 to 100
  double Mem = 0;  // resident bytes
};

struct driveInfo {
  char letter = 'C';
  double usedPct = 0;
  double free = 0;  // bytes free for the caller
  double total = 0;
  std::string mount;  // where a system without drive letters has it ("/" for C)
};

struct batteryInfo {
  bool ok = false;  // false: the power state could not be read, nothing is published
  bool present = false;
  bool charging = false;
  double percent = 0;
  double secondsLeft = 0;  // 0 when unknown
};

// What RunExtra measures through; one per task, no lock.
class extraCollector {
 public:
  virtual ~extraCollector() = default;
  virtual void close() = 0;
  // Per-processor loads in processor order; empty when unavailable.
  virtual std::vector<double> cores() = 0;
  // The applications and the number of processes seen.
  virtual std::pair<std::vector<ProcInfo>, int64_t> processes() = 0;
  virtual batteryInfo battery() = 0;
  virtual std::vector<driveInfo> drives() = 0;
  // The round-trip time in milliseconds; nullopt on failure.
  virtual std::optional<double> ping(const std::string& host) = 0;
};

std::unique_ptr<extraCollector> newExtra(const MachineRoots& roots = {});

// A name of more than 13 code points becomes its first 12 followed by "…".
std::string trunc(std::string_view name);

// A key's description as a source gives it.
struct keyLabel {
  std::string key, label, unit;
  bool operator==(const keyLabel&) const = default;
};

// The batch of tick k (counting from 1); labels, when given, gets the descriptions of the drive
// keys in it that the system's words name.
Batch extraTick(int64_t k, const ExtraOptions& o, extraCollector& c,
                std::vector<keyLabel>* labels = nullptr);

// Describes the keys, then one batch every 2 s until ctx is cancelled.
void RunExtra(const base::Context& ctx, Store& store, const std::function<ExtraOptions()>& options,
              base::Clock& clock = base::SystemClock(),
              std::unique_ptr<extraCollector> collector = nullptr);

// Drive letters on a system without them: the system drive is C, the other fixed local file
// systems take D … Z in mount-table order, each device once.
std::vector<driveInfo> driveLetters(const MachineRoots& roots);

// The system drive, whose values are disk.C.* everywhere, as texts name it: "C:" on Windows,
// "/:" (the root filesystem) on Linux.
std::string_view SystemDriveLabel();
// What the user calls a drive in the labels of its disk.X.* keys: the mount point on Linux;
// empty on Windows, where the keys stay undescribed and the web UI says "Drive X".
std::string driveName(const driveInfo& d);

}  // namespace vantorel::data
