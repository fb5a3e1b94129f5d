#include "app/wiring.h"

namespace vantorel::app {

// The maker's configuration app does not exist here: nothing else talks to the pad, and no
// warning about it is ever shown.
std::function<bool()> vantorelConfigRunning() { return {}; }

}  // namespace vantorel::app
