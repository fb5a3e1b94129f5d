/*
 * Adapts the controller's Display, NetNav and Player views to the real display engine, network
 * view and media hub. Each method forwards to the pointer given at construction and returns its
 * result unchanged.
 */
#include "control/ports.h"

#include "data/net_view.h"
#include "display/engine/engine.h"
#include "media/hub.h"

namespace vantorel::control {

display::Status EngineDisplay::Status() { return e_->Status(); }
// Reads the engine's settings on each call rather than keeping a copy.
bool EngineDisplay::LedFx() { return e_->Settings().LedFx; }
base::Status EngineDisplay::ActivateScene(const std::string& id) { return e_->ActivateScene(id); }
base::Status EngineDisplay::SetMode(const std::string& kind) { return e_->SetMode(kind); }

base::Status EngineDisplay::Transition(const std::string& title, const std::string& subtitle,
                                       int64_t index, int64_t count, const std::string& accent,
                                       const std::function<base::Status()>& run) {
  return e_->Transition(title, subtitle, index, count, accent, run);
}
void EngineDisplay::SweepKeys(const std::string& color) { e_->SweepKeys(color); }
void EngineDisplay::FlashKeys(const std::string& color, int64_t times) {
  e_->FlashKeys(color, times);
}
void EngineDisplay::PulseKeys(const std::string& color, base::Duration d) {
  e_->PulseKeys(color, d);
}

base::Status EngineDisplay::ShowCard(const Card& c) {
  return e_->ShowCard(c);
}

base::Status EngineDisplay::Notify(const std::string& text, base::Duration d) {
  // The engine's Notify takes seconds as a double, so the duration is converted, e.g. 1500 ms
  // becomes 1.5; the empty strings and false fill its further parameters as given.
  return e_->Notify(text, "", "", std::chrono::duration<double>(d).count(), false);
}

void EngineDisplay::Dismiss() { e_->Dismiss(); }
void EngineDisplay::Reapply() { e_->Reapply(); }
void EngineDisplay::Reassert(base::Duration delay) { e_->Reassert(delay); }

bool NetViewNav::Picking() { return v_->Picking(); }
void NetViewNav::Nav(const std::string& command) { v_->Nav(command); }
void NetViewNav::Leave() { v_->Leave(); }

base::Status HubPlayer::Command(const std::string& cmd) { return h_->Command(cmd); }

}  // namespace vantorel::control
