// A stand-in for the GPU management library: the procedures the binding looks up, answering
// with fixed values. fakeNvmlSetMode switches failures on for the tests. The decoder procedure
// is left out on purpose: a procedure the library lacks must only drop its own value.
#include <cstring>

namespace {
int mode =
    0;  // 0 normal, 1 name without NUL, no driver and an unknown state, 2 init fails, 3 no GPU 0
int dev = 0;
}  // namespace

extern "C" {

void fakeNvmlSetMode(int m) { mode = m; }

int nvmlInit_v2() { return mode == 2 ? 1 : 0; }

int nvmlDeviceGetHandleByIndex_v2(unsigned index, void** h) {
  if (mode == 3 || index != 0) return 2;
  *h = &dev;
  return 0;
}

int nvmlDeviceGetName(void*, char* buf, unsigned len) {
  if (mode == 1) {
    std::memset(buf, 'X', len);  // no NUL anywhere in the buffer
    return 0;
  }
  const char name[] = "NVIDIA GeForce RTX 4070";
  if (len < sizeof name) return 7;
  std::memcpy(buf, name, sizeof name);
  return 0;
}

int nvmlDeviceGetTemperature(void*, int sensor, unsigned* c) {
  if (sensor != 0) return 2;
  *c = 61;
  return 0;
}

struct Utilization {
  unsigned gpu, memory;
};
int nvmlDeviceGetUtilizationRates(void*, Utilization* u) {
  u->gpu = 37;
  u->memory = 12;
  return 0;
}

struct Memory {
  unsigned long long total, free, used;
};
int nvmlDeviceGetMemoryInfo(void*, Memory* m) {
  m->total = 12ULL << 30;
  m->used = 3ULL << 30;
  m->free = m->total - m->used;
  return 0;
}

int nvmlDeviceGetPowerUsage(void*, unsigned* mw) {
  *mw = 123456;
  return 0;
}

int nvmlDeviceGetFanSpeed(void*, unsigned* pct) {
  *pct = 44;
  return 0;
}

int nvmlDeviceGetClockInfo(void*, int type, unsigned* mhz) {
  if (type == 0) {
    *mhz = 1905;
  } else if (type == 2) {
    *mhz = 10501;
  } else {
    return 2;
  }
  return 0;
}

int nvmlDeviceGetMaxClockInfo(void*, int type, unsigned* mhz) {
  if (type != 0) return 2;
  *mhz = 2100;
  return 0;
}

int nvmlDeviceGetPerformanceState(void*, int* p) {
  *p = mode == 1 ? 32 : 2;  // 32: unknown
  return 0;
}

int nvmlDeviceGetEnforcedPowerLimit(void*, unsigned* mw) {
  *mw = 200000;
  return 0;
}

int nvmlDeviceGetCurrPcieLinkGeneration(void*, unsigned* g) {
  *g = 4;
  return 0;
}

int nvmlDeviceGetCurrPcieLinkWidth(void*, unsigned* w) {
  *w = 16;
  return 0;
}

int nvmlDeviceGetEncoderUtilization(void*, unsigned* pct, unsigned* period) {
  *pct = 12;
  *period = 1000;
  return 0;
}

int nvmlDeviceGetTemperatureThreshold(void*, int type, unsigned* c) {
  if (type != 1) return 2;
  *c = 93;
  return 0;
}

int nvmlDeviceGetCurrentClocksThrottleReasons(void*, unsigned long long* bits) {
  *bits = 0x24;
  return 0;
}

int nvmlSystemGetDriverVersion(char* buf, unsigned len) {
  if (mode == 1) return 3;
  const char v[] = "550.54.14";
  if (len < sizeof v) return 7;
  std::memcpy(buf, v, sizeof v);
  return 0;
}
}
