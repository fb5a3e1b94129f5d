#include "run.h"

namespace vantorel::probe {

// The pad is a USB ACM device on Linux.
std::string_view portExample() { return "/dev/ttyACM0"; }

}  // namespace vantorel::probe
