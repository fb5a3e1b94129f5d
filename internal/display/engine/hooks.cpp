// The points where the banner, cover and heartbeat code joins the engine. Until that
// code is in, no banner or cover sends, and the album-art widget shows its prepared picture.
#include "display/engine/engine.h"

namespace vantorel::display {

void Engine::coverResend() {}
bool Engine::coverTick() { return false; }
std::string Engine::coverShown() { return {}; }

void Engine::nowPlayingTick() {}

}  // namespace vantorel::display
