// What the samplers' texts call things on Windows.
#include "data/deep.h"
#include "data/extra.h"
#include "data/system.h"

namespace vantorel::data {

std::string_view SystemDriveLabel() { return "C:"; }

std::string_view gpuLibraryName() { return "nvml.dll"; }

std::string driveName(const driveInfo&) { return {}; }

const char* systemDriveUsedLabel() { return "System drive used"; }

}  // namespace vantorel::data
