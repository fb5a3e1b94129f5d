// The system sampler: the PC's basic health readings, published every second under "system".
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "data/machine_roots.h"
#include "data/store.h"

namespace vantorel::data {

// One reading; -1 means not available unless noted.
struct SystemSample {
  double CPULoad = -1;     // percent, at most 100
  double CPUTemp = -1;     // °C
  double CPUFreqMHz = -1;  // effective clock
  double MemUsed = 0;      // bytes; both 0 when memory cannot be read
  double MemTotal = 0;
  double DiskUsedPct = -1;  // the system drive
  double DiskRead = -1;     // bytes/s over all physical disks
  double DiskWrite = -1;
  double NetDown = -1;  // bytes/s over all interfaces
  double NetUp = -1;
  double GPULoad = -1;
  double GPUTemp = -1;
  double GPUMemUsed = -1;
  double GPUMem = -1;
  double GPUPower = -1;  // W
  double GPUFan = -1;    // percent
  double GPUClock = -1;  // MHz
  double Uptime = -1;    // seconds
  std::string GPUName;
};

// What SystemTicks samples through; one per task, no lock.
class Collector {
 public:
  virtual ~Collector() = default;
  virtual void Close() = 0;
  virtual SystemSample Sample() = 0;
};

// The platform's collector; what it cannot open is simply absent.
std::unique_ptr<Collector> NewCollector(const MachineRoots& roots = {});

// Plug-in hardware values are fresh while hwmon.last (Unix seconds, fraction dropped) is above 0
// and less than 5 s old.
bool hwmonFresh(const Resolver& r, base::WallTime now);

// The batch of one reading (numbers only when 0 or more, rounded by round1).
Batch systemBatch(const SystemSample& s, bool fresh);

// The names published once: sys.host, sys.user, sys.os.
Batch systemNames();
// The computer's name; empty when it cannot be read (platform file).
std::string hostName();
// The label of disk.percent in the system's words (platform file).
const char* systemDriveUsedLabel();

// Describes the keys and publishes the names now; answers the one-second work (one batch) as a
// tick for a Tickers task. Without a collector the platform's own is built; it is closed when
// the tick is destroyed.
std::function<void()> SystemTicks(Store& store, base::Clock& clock = base::SystemClock(),
                                  std::unique_ptr<Collector> collector = nullptr);

}  // namespace vantorel::data
