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
std::string_view noSensorsList() {
  return "No temperature sensors found.\nLoad your board's hardware-\nmonitor drivers: "
         "lm-sensors'\n"
         "sensors-detect finds them.";
}

}  // namespace vantorel::data
