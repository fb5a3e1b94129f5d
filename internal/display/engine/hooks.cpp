// The points where the picture, canvas, animation, banner, cover, graph, heartbeat, key-light
// and pad-drop code joins the engine. Until that code is in, the engine shows scenes without
// pictures: nothing needs preparing, nothing animates, and no banner, cover or graph sends.
#include "display/engine/engine.h"

namespace vantorel::display {

void Engine::padDropped() {}
void Engine::padBack() {}

void Engine::startPrep(const Scene& drawn) {
  prepState p;
  p.key = prepKey(drawn);
  p.ready = true;
  prep_ = std::move(p);
}

std::string Engine::prepKey(const Scene& drawn) const {
  return base::json::Encode(SceneToJSON(drawn));
}

PictureFunc Engine::picturer(const Scene&) { return nullptr; }

bool Engine::bannerTick() { return false; }
void Engine::coverResend() {}
bool Engine::coverTick() { return false; }
bool Engine::graphTick() { return false; }
bool Engine::animating() { return false; }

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
