// The points where the canvas, banner, cover, graph, heartbeat, key-light and pad-drop code
// joins the engine. Until that code is in, no banner, cover or graph sends, and the album-art
// widget shows its prepared picture.
#include "display/engine/engine.h"

namespace vantorel::display {

void Engine::padDropped() {}
void Engine::padBack() {}

bool Engine::bannerTick() { return false; }
void Engine::coverResend() {}
bool Engine::coverTick() { return false; }
bool Engine::graphTick() { return false; }
std::string Engine::coverShown() { return {}; }

base::Status Engine::applyCanvas(const Scene&, const std::vector<Resolved>&, const std::string&) {
  return base::Fail("screens drawn panel by panel cannot be shown yet");
}

base::Status Engine::pushCanvas(const Scene&, const std::vector<Resolved>&) {
  return base::Fail("screens drawn panel by panel cannot be shown yet");
}

void Engine::heartbeat() {}
void Engine::nowPlayingTick() {}
void Engine::ledTick() {}
void Engine::ledSceneChanged() {}
void Engine::ledRestore() {}

}  // namespace vantorel::display
