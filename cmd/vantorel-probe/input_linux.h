// Linux rooms of the input watch: evdev and hidraw readers, device listing, and the X11 watch.
// Included only by Linux files and their tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "input.h"

namespace vantorel::probe {

// The virtual-key code of a Linux key code; 0 when it has none.
int64_t vkFromEvdev(uint16_t code);

// Turns a stream of evdev input_event records into keyboard and mouse records. Bytes may
// arrive in any pieces; a mouse record is complete at each SYN_REPORT.
class EvdevDecoder {
 public:
  std::function<void(const RawKey&)> onKey;
  std::function<void(const RawMouse&)> onMouse;
  void Feed(std::string_view bytes);

 private:
  void event(uint16_t type, uint16_t code, int32_t value);
  std::string pending_;
  uint32_t scan_ = 0;
  bool have_scan_ = false;
  RawMouse mouse_;
  int32_t hwheel_ = 0;
};

// The top-level usage page and usage of a HID report descriptor (0, 0 when it names none).
void topUsage(std::string_view descriptor, uint32_t& page, uint32_t& usage);

// Readers of one open device; they return when the descriptor ends or stop_fd is readable.
void readEvdev(Probe& p, int fd, int stop_fd, const rawDevice& d);
void readHidraw(Probe& p, int fd, int stop_fd, const rawDevice& d);

// One device found under /dev/input or /dev.
struct FoundDevice {
  std::string path;
  rawDevice dev;
  bool evdev = false;
};
// The input devices the watch reads: the pad's keyboards and mice (evdev) and HID reports
// of the pad and of consumer and system controls (hidraw). Devices that cannot be opened are
// logged as "can't watch".
std::vector<FoundDevice> listDevices(Probe& p, const InputOptions& opt);

// The X11 side: keyboard watch, active window title, display changes, monitor power and the
// shortcut trial. Returns after stop_fd becomes readable; without a display it logs its lines
// and waits for the stop.
class X11Watch {
 public:
  X11Watch(Probe& p, const InputOptions& opt, std::vector<std::string> pad_nodes);
  ~X11Watch();
  X11Watch(const X11Watch&) = delete;
  X11Watch& operator=(const X11Watch&) = delete;
  // Opens the display; false (after its log lines) when there is none.
  bool open();
  void checkShortcuts();
  // Selects raw keys, screen changes and reads the monitor state.
  void watch();
  void run(int stop_fd);

 private:
  struct Impl;
  Impl* impl_;
};

// The monitor's power level (on, standby, suspend, off) as the log words it; empty for others.
std::string monitorState(int level);

// The foreground window's title (at most 119 characters), or "?".
std::string foregroundTitle(void* display);

}  // namespace vantorel::probe
