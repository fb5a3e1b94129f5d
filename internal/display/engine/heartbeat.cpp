// Once a second the pad's own screens (clock, PC monitor) get a PC status record: a hardware
// plug-in's while it keeps delivering, else one built from the live values.
#include "display/engine/heartbeat.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/json.h"
#include "data/store.h"
#include "device/manager.h"
#include "display/engine/engine.h"
#include "proto/frames.h"

namespace vantorel::display {

namespace {

// Byte counts are divided by these to give MiB and GiB.
constexpr double kMiB = 1048576;
constexpr double kGiB = 1073741824;

// Halves go up, also below zero.
double round2(double x) { return std::floor(x * 100 + 0.5) / 100; }
// Halves round up here too, for example 0.25 gives 0.3 and -0.125 gives -0.12 through round2.
double round1(double x) { return std::floor(x * 10 + 0.5) / 10; }

// The encoder writes a non-finite number as null, which the firmware cannot read.
void finite(double& x) {
  if (!std::isfinite(x)) x = 0;
}

}  // namespace

// The time is always set. Only the time is returned when full is false, the store is null, or
// neither cpu.load nor mem.percent exists. A missing number reads as 0.
proto::PcStatus BuildPcStatus(const data::Store* store, bool full, int64_t tick,
                              base::Clock& clock) {
  proto::PcStatus p;
  p.time = base::UnixSeconds(clock.Now());
  if (!full || store == nullptr) return p;
  if (!store->Get("cpu.load") && !store->Get("mem.percent")) return p;
  const auto n = [store](const char* key) { return store->Number(key).value_or(0); };

  const double cpuTemp = n("cpu.temp");
  proto::PcBoard board{.temp = n("board.temp"), .rpm = n("board.rpm"), .tick = tick};
  // A zero board temperature falls back to the CPU temperature.
  if (board.temp == 0) board.temp = cpuTemp;

  proto::PcCPU cpu;
  cpu.temp = cpuTemp;
  cpu.tempMax = std::max(n("cpu.temp_max"), cpuTemp);
  cpu.load = n("cpu.load");
  cpu.consume = n("cpu.power");
  // A zero power reading is estimated from the load. For example, load 50 gives 0.2 * 50 + 10 =
  // 20.
  if (cpu.consume == 0) cpu.consume = 0.2 * cpu.load + 10;
  cpu.tjMax = n("cpu.tjmax");
  if (cpu.tjMax == 0) cpu.tjMax = 100;
  cpu.core1Temp = n("cpu.core1_temp");
  if (cpu.core1Temp == 0) cpu.core1Temp = cpuTemp;
  // For example, tjMax 100 and a core temperature of 62 give a distance of 38.
  cpu.core1DistanceToTjMax = cpu.tjMax - cpu.core1Temp;

  proto::PcGPU gpu;
  gpu.temp = n("gpu.temp");
  gpu.tempMax = std::max(n("gpu.temp_max"), gpu.temp);
  gpu.load = n("gpu.load");
  gpu.consume = n("gpu.power");
  gpu.rpm = n("gpu.fan_rpm");
  // GPU memory and disk rates arrive in bytes and are sent in MiB.
  gpu.memUsed = n("gpu.mem_used") / kMiB;
  gpu.memTotal = n("gpu.mem_total") / kMiB;
  gpu.freq = n("gpu.clock");

  proto::PcStorage storage{.temp = n("disk.temp"),
                           .read = n("disk.read") / kMiB,
                           .write = n("disk.write") / kMiB,
                           .percent = n("disk.percent")};

  const double used = n("mem.used");
  // Available memory is total minus used. For example, 8589934592 bytes used gives 8.
  proto::PcMemory memory{.used = round2(used / kGiB),
                         .avail = round2((n("mem.total") - used) / kGiB),
                         .percent = n("mem.percent")};

  proto::PcNetwork network{
      .up = round1(n("net.up") / 1024), .down = round1(n("net.down") / 1024), .linkUp = 1};

  // Zeroing runs after rounding and deriving, so a NaN that passed through those steps is caught
  // here.
  for (double* x : {&board.temp, &board.rpm}) finite(*x);
  for (double* x : {&cpu.temp, &cpu.tempMax, &cpu.load, &cpu.consume, &cpu.tjMax,
                    &cpu.core1DistanceToTjMax, &cpu.core1Temp}) {
    finite(*x);
  }
  for (double* x : {&gpu.temp, &gpu.tempMax, &gpu.load, &gpu.consume, &gpu.rpm, &gpu.memUsed,
                    &gpu.memTotal, &gpu.freq}) {
    finite(*x);
  }
  for (double* x : {&storage.temp, &storage.read, &storage.write, &storage.percent}) finite(*x);
  for (double* x : {&memory.used, &memory.avail, &memory.percent}) finite(*x);
  for (double* x : {&network.up, &network.down}) finite(*x);

  p.board = board;
  p.cpu = cpu;
  p.gpu = gpu;
  p.storage = storage;
  p.memory = memory;
  p.network = network;
  return p;
}

void Engine::HardwarePayload(std::string_view bytes) {
  // The payload is copied and stored on the engine thread, and hwAt_ records its arrival for the
  // freshness check.
  post([this, payload = std::string(bytes)]() mutable {
    hwPayload_ = std::move(payload);
    hwAt_ = now();
  });
}

void Engine::heartbeat() {
  const display::Settings s = Settings();
  // The plug-in counts as fresh while its last payload is younger than kHwFresh.
  const bool fresh = hwAt_ != base::MonoTime{} && now() - hwAt_ < kHwFresh;
  bool shown;
  {
    std::lock_guard lk(mu_);
    shown = status_.HwPluginFresh;
  }
  // The status is updated only when freshness changes, so listeners are not notified every second.
  // This runs even when the heartbeat is off or the pad is disconnected.
  if (fresh != shown) updateStatus([&](display::Status& st) { st.HwPluginFresh = fresh; });
  if (!s.Heartbeat || dev_ == nullptr || !dev_->Connected()) return;

  std::string payload;
  const std::string& kind = mode_.Kind;
  // In these modes the engine's own screen is on the pad.
  if (kind == "scene" || kind == "notify" || kind == "transition" || kind == "external") {
    // The engine's own screen is on the pad: at most the time, for the pad's clock.
    if (!s.HeartbeatOnScreens) return;
    payload =
        proto::Marshal(base::json::Record({{"cmd", proto::kPcStatusCmd}, {"time", unixNow()}}));
  } else if (fresh) {
    payload = hwPayload_;
  } else {
    // hbTick_ advances only for records built from the store.
    ++hbTick_;
    payload = proto::Marshal(BuildPcStatus(store_, s.PcStats, hbTick_, clock_).ToJSON());
  }
  // Not-connected errors stay silent, while any other send error is logged on every beat.
  if (auto st = dev_->SendPcs(payload); !st && !device::IsNotConnected(st.error())) {
    log("display: heartbeat: " + st.error().What());
  }
}

}  // namespace vantorel::display
