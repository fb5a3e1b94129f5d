// The details sampler: the deeper machine values behind the details screen, its five rotating
// pages (CPU, GPU, MEMORY, STORAGE, SYSTEM) and the thermal carousel.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "data/machine_roots.h"
#include "data/store.h"
#include "data/thermal.h"

namespace vantorel::data {

struct DeepSample {
  std::map<std::string, double, std::less<>> Num;
  std::map<std::string, std::string, std::less<>> Text;
  std::vector<Sensor> Zones;  // sorted by name
};

// What DeepTicks samples through; one per task, no lock.
class DeepCollector {
 public:
  virtual ~DeepCollector() = default;
  virtual void Close() = 0;
  virtual DeepSample Sample() = 0;
  // The static strings; unreadable texts map to "" (not published).
  virtual std::map<std::string, std::string, std::less<>> Static() = 0;
};

// The platform's collector; whatever cannot be opened is left out.
std::unique_ptr<DeepCollector> NewDeepCollector(const MachineRoots& roots = {});

// The keys that stand in for the hardware plug-in's values; left out while those are fresh.
bool pluginKey(std::string_view key);

// The "deep" batch of one sample: numbers that are neither NaN nor negative, rounded to a
// tenth, and every text.
Batch deepBatch(const DeepSample& s, bool hwmonFresh);

// The page shown at `now` and its colour. Reads only through the resolver (and the key listing
// when the resolver is a Store).
std::pair<std::string, std::string> DeepPage(const Resolver& r, base::WallTime now);

std::vector<std::string> cpuLines(const Resolver& r);
std::vector<std::string> gpuLines(const Resolver& r);
// The NVIDIA library as the details page names it: "nvml.dll", "libnvidia-ml".
std::string_view gpuLibraryName();
std::vector<std::string> memLines(const Resolver& r);
std::vector<std::string> diskLines(const Resolver& r);
std::vector<std::string> sysLines(const Resolver& r, base::WallTime now);

// "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz" → "Core i7-8700".
std::string cleanCPU(std::string_view name);
// (short vendor, rest): "ASUSTeK COMPUTER INC. ROG STRIX" → ("ASUS", "ROG STRIX").
std::pair<std::string, std::string> boardParts(std::string_view text);
// Runs of white space become one blank; both ends trimmed.
std::string collapseSpace(std::string_view s);

// Describes the keys and publishes the static strings now; answers the one-second work (the
// sample under "deep", the carousel and page under "deepscreen") as a tick for a Tickers task.
// Without a collector the platform's own is built; it is closed when the tick is destroyed.
std::function<void()> DeepTicks(Store& store, base::Clock& clock = base::SystemClock(),
                                std::unique_ptr<DeepCollector> collector = nullptr);

}  // namespace vantorel::data
