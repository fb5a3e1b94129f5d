/*
 * Turns each collector sample into one batch of store values under the source "system".
 * SystemTicks describes every key and publishes the host, user and OS names once, then returns a
 * tick that samples the collector and sets the batch built by systemBatch. Negative fields are the
 * absent marker and are skipped. While hwmonFresh finds a recent hwmon.last in the store, the
 * processor temperature and a zero GPU temperature are held back, so a plug-in's values are not
 * overwritten. The store and clock are captured by reference and must outlive the tick.
 */
#include "data/system.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "base/log.h"
#include "base/text.h"
#include "base/ticker.h"
#include "data/key_desc.h"

namespace vantorel::data {
namespace {

// Label and unit for each key, handed to describeKeys; the disk.percent label comes from the
// platform file.
const KeyDesc kSystemKeys[] = {
    {"cpu.load", "CPU load", "%"},
    {"cpu.temp", "CPU temperature", "°C"},
    {"cpu.freq", "CPU clock", "MHz"},
    {"mem.percent", "Memory used", "%"},
    {"mem.used", "Memory used", "bytes"},
    {"mem.total", "Memory total", "bytes"},
    {"mem.used_gb", "Memory used", "GB"},
    {"mem.total_gb", "Memory total", "GB"},
    {"disk.percent", systemDriveUsedLabel(), "%"},
    {"disk.read", "Disk read", "bytes/s"},
    {"disk.write", "Disk write", "bytes/s"},
    {"net.down", "Download", "bytes/s"},
    {"net.up", "Upload", "bytes/s"},
    {"gpu.load", "GPU load", "%"},
    {"gpu.temp", "GPU temperature", "°C"},
    {"gpu.mem_used", "GPU memory used", "bytes"},
    {"gpu.mem_total", "GPU memory", "bytes"},
    {"gpu.power", "GPU power", "W"},
    {"gpu.fan", "GPU fan", "%"},
    {"gpu.clock", "GPU clock", "MHz"},
    {"gpu.name", "GPU", ""},
    {"sys.uptime", "Uptime", "s"},
    {"sys.host", "Computer name", ""},
    {"sys.user", "User", ""},
    {"sys.os", "OS", ""},
};

constexpr double kGiB = 1073741824.0;

}  // namespace

bool hwmonFresh(const Resolver& r, base::WallTime now) {
  auto v = r.Lookup("hwmon.last");
  if (!v) return false;
  auto last = toFloat(*v);
  // The negated test also rejects NaN.
  if (!last || !(*last > 0)) return false;
  // The value is clamped to 0..2^32 seconds and its fraction dropped. At now 1,700,000,010.9, a
  // last of 1,700,000,006.9 becomes 006, which is 4.9 s old and fresh, while 005.99 becomes 005,
  // which is 5.9 s old and stale. A huge value lands in the future, and its negative age counts as
  // fresh.
  const auto at = base::WallTime(std::chrono::seconds(base::SafeInt(*last, 0, int64_t(1) << 32)));
  return now - at < std::chrono::seconds(5);
}

Batch systemBatch(const SystemSample& s, bool fresh) {
  Batch b;
  // Zero is a real reading; only negatives mean absent.
  auto put = [&](const char* key, double v) {
    if (v >= 0) b[key] = round1(v);
  };
  put("cpu.load", s.CPULoad);
  if (!fresh) put("cpu.temp", s.CPUTemp);
  put("cpu.freq", s.CPUFreqMHz);
  // A MemTotal of 0 means memory was unreadable, so no memory key is written. Used and total are
  // floored to whole bytes rather than rounded, and 10 GiB used of 16 GiB gives mem.percent 62.5.
  if (s.MemTotal > 0) {
    if (s.MemUsed >= 0) b["mem.used"] = std::floor(s.MemUsed);
    b["mem.total"] = std::floor(s.MemTotal);
    put("mem.percent", s.MemUsed / s.MemTotal * 100);
    put("mem.used_gb", s.MemUsed / kGiB);
    put("mem.total_gb", s.MemTotal / kGiB);
  }
  put("disk.percent", s.DiskUsedPct);
  put("disk.read", s.DiskRead);
  put("disk.write", s.DiskWrite);
  put("net.down", s.NetDown);
  put("net.up", s.NetUp);
  put("gpu.load", s.GPULoad);
  // While fresh, a GPU temperature of 0 counts as absent; when stale, 0 is written like any other
  // reading.
  if (fresh ? s.GPUTemp > 0 : s.GPUTemp >= 0) b["gpu.temp"] = round1(s.GPUTemp);
  put("gpu.mem_used", s.GPUMemUsed);
  put("gpu.mem_total", s.GPUMem);
  put("gpu.power", s.GPUPower);
  put("gpu.fan", s.GPUFan);
  put("gpu.clock", s.GPUClock);
  put("sys.uptime", s.Uptime);
  if (!s.GPUName.empty()) b["gpu.name"] = s.GPUName;
  return b;
}

Batch systemNames() {
  Batch b;
  b["sys.host"] = hostName();
  // USERNAME is tried first and USER only when it is unset or empty; sys.user is an empty string
  // when neither is set.
  const char* user = std::getenv("USERNAME");
  if (user == nullptr || *user == '\0') user = std::getenv("USER");
  b["sys.user"] = user ? std::string(user) : std::string();
  b["sys.os"] = std::string(base::PlatformOS());
  return b;
}

std::function<void()> SystemTicks(Store& store, base::Clock& clock,
                                  std::unique_ptr<Collector> collector) {
  describeKeys(store, kSystemKeys);
  store.SetMany("system", systemNames());
  if (!collector) collector = NewCollector();
  // Calls Close when the last copy of the tick is destroyed; the shared pointer keeps one
  // collector across copies of the std::function.
  struct closing {
    std::unique_ptr<Collector> c;
    ~closing() { c->Close(); }
  };
  auto own = std::make_shared<closing>();
  own->c = std::move(collector);
  return [&store, &clock, own] {
    const SystemSample s = own->c->Sample();
    // Freshness is checked against the store on every tick, so a plug-in that stops reporting
    // loses its hold after 5 s.
    store.SetMany("system", systemBatch(s, hwmonFresh(store, clock.Now())));
  };
}

}  // namespace vantorel::data
