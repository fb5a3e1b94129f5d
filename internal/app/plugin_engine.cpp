/*
 * Forwards each plug-in host call to the display engine unchanged and returns the engine's own
 * status, so the plug-in sees its real result.
 */
#include "app/plugin_engine.h"

#include "display/engine/engine.h"

namespace vantorel::app {

// The owner, screen and picture map go through to the engine unchanged.
base::Status pluginEngine::External(const std::string& owner, const std::string& screen,
                                    const std::map<std::string, std::string>& pictures) {
  return e_.External(owner, screen, pictures);
}

base::Status pluginEngine::Notify(const std::string& text, const std::string& fg,
                                  const std::string& bg, double seconds, bool fullscreen) {
  return e_.Notify(text, fg, bg, seconds, fullscreen);
}

base::Status pluginEngine::ShowCard(const plugins::Card& c) { return e_.ShowCard(c); }

// The key-light calls return nothing, so a plug-in gets no result from them.
void pluginEngine::FlashKeys(const std::string& color, int times) { e_.FlashKeys(color, times); }
void pluginEngine::PulseKeys(const std::string& color, base::Duration d) { e_.PulseKeys(color, d); }
void pluginEngine::SweepKeys(const std::string& color) { e_.SweepKeys(color); }

void pluginEngine::HardwarePayload(const std::string& bytes) { e_.HardwarePayload(bytes); }

}  // namespace vantorel::app
