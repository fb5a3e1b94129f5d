// The probe's serial task: finds the pad's port, asks it a few questions, shows the test
// screen, logs and explains every line the pad sends, and gives the pad its screen back.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "device/serial_port.h"
#include "probe.h"

namespace vantorel::probe {

struct SerialDeps {
  std::function<std::vector<std::string>()> findPorts;
  std::function<base::Result<std::shared_ptr<device::Port>>(const std::string&)> openPort;
};
// The pad link's own discovery and port.
SerialDeps SystemSerial();

// The explanation appended to a logged pad line; empty when there is none.
std::string explainLine(std::string_view line);
// The model label and knob count of a device-type value.
struct DeviceType {
  std::string label;
  int knobs = 0;
};
DeviceType deviceType(std::string_view value);

// The "cus" frame of {"cmd":"stop"}: 19 bytes.
std::string StopFrameWire();
// The test screen's text: title, step and (from the first redraw on) the kept key lines.
std::string testScreenText(std::string_view step, const std::vector<std::string>* keys);

// Runs until the probe's stop signal; port empty means "find it".
void serialLoop(Probe& p, const std::string& port, const SerialDeps& deps);
// One session on an open port.
void readPad(Probe& p, device::Port& port);

}  // namespace vantorel::probe
