#include "app/plugin_engine.h"

namespace vantorel::app {

namespace {
base::Status unavailable() { return base::Fail("not available"); }
}  // namespace

base::Status pluginEngine::External(const std::string&, const std::string&,
                                    const std::map<std::string, std::string>&) {
  return unavailable();
}

base::Status pluginEngine::Notify(const std::string&, const std::string&, const std::string&,
                                  double, bool) {
  return unavailable();
}

base::Status pluginEngine::ShowCard(const plugins::Card&) { return unavailable(); }

// The key lights and the hardware screen have no engine side yet: nothing is shown.
void pluginEngine::FlashKeys(const std::string&, int) {}
void pluginEngine::HardwarePayload(const std::string&) {}
void pluginEngine::PulseKeys(const std::string&, base::Duration) {}
void pluginEngine::SweepKeys(const std::string&) {}

}  // namespace vantorel::app
