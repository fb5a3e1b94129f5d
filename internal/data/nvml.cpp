/*
 * Binds the NVIDIA management library at run time and reads GPU 0. openNVML loads the first name
 * that loads, initialises the library and takes the device handle. sample and deep then look up
 * each function through proc, which caches every lookup in procs_. Each reading stands alone: a
 * function that is absent or answers non-zero leaves its field or key as it was. The driver text
 * is kept in driver_ once found, and ThrottleText turns the clock-limit bits into words.
 */
#include "data/nvml.h"

#include <cstring>

namespace vantorel::data {
namespace {

// The library's calling conventions; every call returns 0 on success.
using Dev = void*;
using InitFn = int (*)();
using HandleFn = int (*)(unsigned, Dev*);
using NameFn = int (*)(Dev, char*, unsigned);
using U32Fn = int (*)(Dev, unsigned*);
using TypedU32Fn = int (*)(Dev, int, unsigned*);
using TwoU32Fn = int (*)(Dev, unsigned*, unsigned*);
using U64Fn = int (*)(Dev, unsigned long long*);
using IntFn = int (*)(Dev, int*);
using DriverFn = int (*)(char*, unsigned);
// Filled by the utilisation call: sample reports gpu, deep reports memory.
struct Utilization {
  unsigned gpu, memory;
};
using UtilFn = int (*)(Dev, Utilization*);
// Filled by the memory call; sample copies total and used into doubles.
struct Memory {
  unsigned long long total, free, used;
};
using MemFn = int (*)(Dev, Memory*);

// The text before the first NUL within the buffer; a buffer without one gives nothing.
std::string bounded(const char* buf, size_t len) {
  // The search is limited to len, so a buffer whose bytes are all text gives "" rather than
  // reading past its end.
  const void* nul = std::memchr(buf, 0, len);
  if (nul == nullptr) return "";
  return std::string(buf, static_cast<const char*>(nul) - buf);
}

}  // namespace

std::unique_ptr<nvml> openNVML(const std::vector<std::string>& names) {
  std::unique_ptr<SharedLib> lib;
  for (const auto& n : names) {
    // The assignment is the test: the loop stops at the first name that loads, and lib stays null
    // when none does.
    if ((lib = loadLibrary(n))) break;
  }
  if (!lib) return nullptr;
  auto init = reinterpret_cast<InitFn>(lib->Symbol("nvmlInit_v2"));
  // Nothing else may be asked before init succeeds.
  if (init == nullptr || init() != 0) return nullptr;
  auto out = std::unique_ptr<nvml>(new nvml());
  // The library must be moved in before proc is called, because proc looks symbols up through
  // dll_.
  out->dll_ = std::move(lib);
  auto handle = reinterpret_cast<HandleFn>(out->proc("nvmlDeviceGetHandleByIndex_v2"));
  // Without GPU 0's handle there is no binding; the name below is optional.
  if (handle == nullptr || handle(0, &out->h_) != 0) return nullptr;
  if (auto name = reinterpret_cast<NameFn>(out->proc("nvmlDeviceGetName"))) {
    char buf[96];
    // Zeroed and passed with its full size, so bounded finds a NUL unless the name fills all 96
    // bytes.
    std::memset(buf, 0, sizeof buf);
    if (name(out->h_, buf, sizeof buf) == 0) out->name_ = bounded(buf, sizeof buf);
  }
  return out;
}

// A missing symbol is cached as nullptr too, so each name reaches the loader at most once per
// binding.
void* nvml::proc(const char* fn) {
  auto it = procs_.find(fn);
  if (it != procs_.end()) return it->second;
  void* p = dll_->Symbol(fn);
  procs_.emplace(fn, p);
  return p;
}

void nvml::sample(SystemSample& s) {
  // v is shared by several readings; each copies it only when its own call returned 0.
  unsigned v = 0;
  if (auto f = reinterpret_cast<TypedU32Fn>(proc("nvmlDeviceGetTemperature"));
      f && f(h_, 0, &v) == 0) {
    s.GPUTemp = v;
  }
  Utilization u{};
  if (auto f = reinterpret_cast<UtilFn>(proc("nvmlDeviceGetUtilizationRates"));
      f && f(h_, &u) == 0) {
    s.GPULoad = u.gpu;
  }
  Memory m{};
  if (auto f = reinterpret_cast<MemFn>(proc("nvmlDeviceGetMemoryInfo")); f && f(h_, &m) == 0) {
    s.GPUMem = double(m.total);
    s.GPUMemUsed = double(m.used);
  }
  if (auto f = reinterpret_cast<U32Fn>(proc("nvmlDeviceGetPowerUsage")); f && f(h_, &v) == 0) {
    // Divided by 1000: a reading of 150000 becomes 150.
    s.GPUPower = double(v) / 1000;
  }
  if (auto f = reinterpret_cast<U32Fn>(proc("nvmlDeviceGetFanSpeed")); f && f(h_, &v) == 0) {
    s.GPUFan = v;
  }
  if (auto f = reinterpret_cast<TypedU32Fn>(proc("nvmlDeviceGetClockInfo"));
      f && f(h_, 0, &v) == 0) {
    s.GPUClock = v;
  }
  // Taken from openNVML's lookup, not asked again.
  s.GPUName = name_;
}

void nvml::deep(std::map<std::string, double, std::less<>>& num,
                std::map<std::string, std::string, std::less<>>& text) {
  unsigned v = 0, period = 0;
  int state = 0;
  if (auto f = reinterpret_cast<IntFn>(proc("nvmlDeviceGetPerformanceState"));
      f && f(h_, &state) == 0 && state >= 0 && state < 32) {
    num["gpu.pstate"] = state;
  }
  if (auto f = reinterpret_cast<TypedU32Fn>(proc("nvmlDeviceGetClockInfo"));
      f && f(h_, 2, &v) == 0) {
    num["gpu.mem_clock"] = v;
  }
  if (auto f = reinterpret_cast<TypedU32Fn>(proc("nvmlDeviceGetMaxClockInfo"));
      f && f(h_, 0, &v) == 0) {
    num["gpu.clock_max"] = v;
  }
  if (auto f = reinterpret_cast<U32Fn>(proc("nvmlDeviceGetEnforcedPowerLimit"));
      f && f(h_, &v) == 0) {
    num["gpu.power_limit"] = double(v) / 1000;
  }
  if (auto f = reinterpret_cast<U32Fn>(proc("nvmlDeviceGetCurrPcieLinkGeneration"));
      f && f(h_, &v) == 0) {
    num["gpu.pcie_gen"] = v;
  }
  if (auto f = reinterpret_cast<U32Fn>(proc("nvmlDeviceGetCurrPcieLinkWidth"));
      f && f(h_, &v) == 0) {
    num["gpu.pcie_width"] = v;
  }
  if (auto f = reinterpret_cast<TwoU32Fn>(proc("nvmlDeviceGetEncoderUtilization"));
      f && f(h_, &v, &period) == 0) {
    num["gpu.enc"] = v;
  }
  if (auto f = reinterpret_cast<TwoU32Fn>(proc("nvmlDeviceGetDecoderUtilization"));
      f && f(h_, &v, &period) == 0) {
    num["gpu.dec"] = v;
  }
  Utilization u{};
  if (auto f = reinterpret_cast<UtilFn>(proc("nvmlDeviceGetUtilizationRates"));
      f && f(h_, &u) == 0) {
    num["gpu.mem_util"] = u.memory;
  }
  if (auto f = reinterpret_cast<TypedU32Fn>(proc("nvmlDeviceGetTemperatureThreshold"));
      f && f(h_, 1, &v) == 0) {
    num["gpu.slowdown"] = v;
  }
  unsigned long long bits = 0;
  if (auto f = reinterpret_cast<U64Fn>(proc("nvmlDeviceGetCurrentClocksThrottleReasons"));
      f && f(h_, &bits) == 0) {
    text["gpu.throttle"] = ThrottleText(bits);
  }
  // Asked on each call until one succeeds; after that the kept text is reported every time.
  if (driver_.empty()) {
    if (auto f = reinterpret_cast<DriverFn>(proc("nvmlSystemGetDriverVersion"))) {
      char buf[81];
      std::memset(buf, 0, sizeof buf);
      // 80 is passed for an 81-byte buffer, so the last byte stays NUL and bounded always finds
      // one.
      if (f(buf, 80) == 0) driver_ = bounded(buf, sizeof buf);
    }
  }
  if (!driver_.empty()) text["gpu.driver"] = driver_;
}

// The table's order sets the order of the words: 0x24 gives "THERMAL + POWER CAP".
std::string ThrottleText(uint64_t bits) {
  static constexpr std::pair<uint64_t, const char*> kWords[] = {
      {0x40, "HW THERMAL"}, {0x20, "THERMAL"},    {0x80, "POWER BRAKE"}, {0x08, "HW SLOWDOWN"},
      {0x04, "POWER CAP"},  {0x02, "APP CLOCKS"}, {0x10, "SYNC BOOST"},  {0x100, "DISPLAY"},
  };
  std::string out;
  for (const auto& [bit, word] : kWords) {
    if ((bits & bit) == 0) continue;
    if (!out.empty()) out += " + ";
    out += word;
  }
  if (!out.empty()) return out;
  // 0x01 counts only when no listed bit is set: 0x21 gives "THERMAL", 0x01 gives "idle", 0 gives
  // "none (full boost)".
  return (bits & 0x01) ? "idle" : "none (full boost)";
}

}  // namespace vantorel::data
