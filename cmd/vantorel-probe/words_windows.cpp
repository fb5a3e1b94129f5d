#include "run.h"

namespace vantorel::probe {

std::string_view portExample() { return "COM5"; }

}  // namespace vantorel::probe
