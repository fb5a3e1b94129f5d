// What the samplers' texts call things on Linux.
#include "data/deep.h"
#include "data/extra.h"
#include "data/system.h"
#include "data/thermal.h"

namespace vantorel::data {

// Linux has no drive letters: disk.C.* is the root filesystem (driveLetters).
std::string_view SystemDriveLabel() { return "/:"; }

std::string_view gpuLibraryName() { return "libnvidia-ml"; }

std::string driveName(const driveInfo& d) { return d.mount; }

const char* systemDriveUsedLabel() { return "System disk (/) used"; }

// The samplers read the kernel's hwmon and thermal zones: without their drivers there is none.
// Broken into lines that fit Deep System's sensor box (the checker measures it there).
std::string_view noSensorsList() {
  return "No temperature sensors\nfound. Load your board's\nhardware-monitor drivers:\n"
         "lm-sensors' sensors-detect\nfinds them.";
}

}  // namespace vantorel::data
