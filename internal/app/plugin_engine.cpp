#include "app/plugin_engine.h"

#include "display/engine/engine.h"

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

void pluginEngine::FlashKeys(const std::string& color, int times) { e_.FlashKeys(color, times); }
void pluginEngine::PulseKeys(const std::string& color, base::Duration d) { e_.PulseKeys(color, d); }
void pluginEngine::SweepKeys(const std::string& color) { e_.SweepKeys(color); }

// The hardware screen has no engine side yet: nothing is shown.
void pluginEngine::HardwarePayload(const std::string&) {}

}  // namespace vantorel::app
