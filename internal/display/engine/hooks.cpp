// The points where the banner, cover and heartbeat code joins the engine. Until that
// code is in, no banner or cover sends, and the album-art widget shows its prepared picture.
#include "display/engine/engine.h"

namespace vantorel::display {

bool Engine::bannerTick() { return false; }
std::pair<bool, base::Status> Engine::showBanner(const Card&) { return {false, base::Ok()}; }

void Engine::heartbeat() {}

}  // namespace vantorel::display
