// The points where the banner, cover, heartbeat and pad-drop code joins the engine. Until that
// code is in, no banner or cover sends, and the album-art widget shows its prepared picture.
#include "display/engine/engine.h"

namespace vantorel::display {

void Engine::padDropped() {}
void Engine::padBack() {}

bool Engine::bannerTick() { return false; }
void Engine::coverResend() {}
bool Engine::coverTick() { return false; }
std::string Engine::coverShown() { return {}; }

void Engine::heartbeat() {}
void Engine::nowPlayingTick() {}

}  // namespace vantorel::display
