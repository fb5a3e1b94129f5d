// Linux details of opening a port, shared with its tests.
#pragma once

#include <string>

#include "base/error.h"

namespace vantorel::device {

// The error for a failed open or lock: Busy for a port another program holds, Permission
// (with the group to join) when the user may not open it, else the system's text.
base::Error openError(const std::string& path, int err);

// The error for a failed read. EIO is the port's far end gone: a pseudo-terminal whose other
// side closed gives it until the kernel finishes the hang-up, which then reads as the end of
// the file, so both read as the same hang-up.
base::Error readError(const std::string& path, int err);

// A bare name ("ttyACM0") lives under /dev; anything with a slash is a path.
std::string portPath(const std::string& name);

}  // namespace vantorel::device
