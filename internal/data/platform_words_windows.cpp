// What the samplers' texts call things on Windows.
#include "data/deep.h"
#include "data/extra.h"
#include "data/system.h"
#include "data/thermal.h"

namespace vantorel::data {

// The label of the system drive, where Linux uses "/:".
std::string_view SystemDriveLabel() { return "C:"; }

std::string_view gpuLibraryName() { return "nvml.dll"; }

// Every drive gets an empty name here, whatever its fields hold.
std::string driveName(const driveInfo&) { return {}; }

const char* systemDriveUsedLabel() { return "System drive used"; }

// The line breaks are part of the text.
std::string_view noSensorsList() {
  return "No temperature sensors found.\nInstall LibreHardwareMonitor's\nplugin for CPU, board "
         "and\n"
         "SSD temperatures.";
}

}  // namespace vantorel::data
