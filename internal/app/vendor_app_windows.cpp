#include <chrono>

#include "app/wiring.h"
#include "data/process_names.h"

namespace vantorel::app {

// A look a few seconds late is fine, so it shares the extra sampler's process walk.
std::function<bool()> vantorelConfigRunning() {
  return [] { return data::ProcessRunning("Vantorel Config", "/proc", std::chrono::seconds(5)); };
}

}  // namespace vantorel::app
