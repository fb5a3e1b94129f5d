// The display engine as the plug-in host reaches it.
#pragma once

#include <map>
#include <string>

#include "display/engine/engine.h"
#include "plugins/host.h"

namespace vantorel::app {

// Every call goes to the engine as it stands, so a plug-in hears the engine's own answer (busy,
// no such scene) and is never told that something happened when it did not.
class pluginEngine final : public plugins::Engine {
 public:
  explicit pluginEngine(display::Engine& e) : e_(e) {}

  base::Status ActivateScene(const std::string& id) override { return e_.ActivateScene(id); }
  base::Status SetMode(const std::string& mode) override { return e_.SetMode(mode); }
  base::json::Value Status() override { return display::StatusToJSON(e_.Status()); }

  base::Status External(const std::string& owner, const std::string& screen,
                        const std::map<std::string, std::string>& pictures) override;
  void FlashKeys(const std::string& colour, int times) override;
  void HardwarePayload(const std::string& bytes) override;
  base::Status Notify(const std::string& text, const std::string& fg, const std::string& bg,
                      double seconds, bool fullscreen) override;
  void PulseKeys(const std::string& colour, base::Duration duration) override;
  base::Status ShowCard(const plugins::Card& card) override;
  void SweepKeys(const std::string& colour) override;

 private:
  display::Engine& e_;
};

}  // namespace vantorel::app
