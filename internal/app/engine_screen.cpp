#include "app/desk_actions.h"
#include "display/engine/engine.h"

namespace vantorel::app {

display::Status engineScreen::Status() { return eng_.Status(); }
base::Status engineScreen::ActivateScene(const std::string& id) { return eng_.ActivateScene(id); }
base::Status engineScreen::SetMode(const std::string& name) { return eng_.SetMode(name); }

}  // namespace vantorel::app
