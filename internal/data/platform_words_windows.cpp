// What the samplers' texts call things on Windows.
#include "data/deep.h"
#include "data/extra.h"

namespace vantorel::data {

std::string_view SystemDriveLabel() { return "C:"; }

std::string_view gpuLibraryName() { return "nvml.dll"; }

}  // namespace vantorel::data
