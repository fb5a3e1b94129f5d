/*
 * Thin forwarders: engineScreen and engineAlerts pass each status, scene, mode, card and key-light
 * call straight to the engine held in eng_ and return its result unchanged.
 */
#include "app/alerts.h"
#include "app/desk_actions.h"
#include "display/engine/engine.h"

namespace vantorel::app {

display::Status engineScreen::Status() { return eng_.Status(); }
base::Status engineScreen::ActivateScene(const std::string& id) { return eng_.ActivateScene(id); }
base::Status engineScreen::SetMode(const std::string& name) { return eng_.SetMode(name); }

display::Status engineAlerts::Status() { return eng_.Status(); }
base::Status engineAlerts::ShowCard(const display::Card& c) { return eng_.ShowCard(c); }
void engineAlerts::FlashKeys(const std::string& color, int times) { eng_.FlashKeys(color, times); }
void engineAlerts::PulseKeys(const std::string& color, base::Duration length) {
  eng_.PulseKeys(color, length);
}

}  // namespace vantorel::app
