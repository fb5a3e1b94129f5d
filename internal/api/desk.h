// Helpers of the pad background routes: where the pad's drive is, why it was not found, and
// sizes as people read them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/drive.h"
#include "device/manager.h"

namespace vantorel::config {
class Store;
}

namespace vantorel::api {

// The pad's drive and how it was found: "usb" (the pad link knows it), "setting" (the drive
// setting names an existing folder) or "found" (the one drive that looks like the pad's).
// Without a root, seen lists the drives the search looked at.
struct PadDriveFound {
  std::string root;
  std::string via;
  std::vector<device::DriveSeen> seen;
};
PadDriveFound padDrive(const device::Manager* link, const config::Store* cfg);

// "512 KB", "1.5 MB", "2.0 GB".
std::string humanSize(uint64_t bytes);
// Why no drive was found, from the pad link's status and the drives looked at.
std::string noDriveWhy(const std::vector<device::DriveSeen>& seen, const device::Info& info);

}  // namespace vantorel::api
