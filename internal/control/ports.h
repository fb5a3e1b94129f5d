// The controller's narrow views of the services it drives: the display engine, the network
// watch and the Now Playing hub. Adapters over the real services live beside the start-up.
#pragma once

#include <functional>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "display/card.h"
#include "display/engine/state.h"

namespace vantorel::display {
class Engine;
}
namespace vantorel::data {
class NetView;
}
namespace vantorel::media {
class Hub;
}

namespace vantorel::control {

using Card = display::Card;

// What the controller, the API and the alerts ask of the display engine. The waiting calls block
// until the engine ran the job; the others only queue it.
class Display {
 public:
  virtual ~Display() = default;
  virtual display::Status Status() = 0;
  // The display setting ledFx.
  virtual bool LedFx() = 0;
  virtual base::Status ActivateScene(const std::string& id) = 0;
  virtual base::Status SetMode(const std::string& kind) = 0;
  // A title card for entry index of count, then run (which does the switch); the result is
  // run's. The key sweep in accent is part of it.
  virtual base::Status Transition(const std::string& title, const std::string& subtitle,
                                  int64_t index, int64_t count, const std::string& accent,
                                  const std::function<base::Status()>& run) = 0;
  virtual void SweepKeys(const std::string& color) = 0;
  virtual void FlashKeys(const std::string& color, int64_t times) = 0;
  virtual void PulseKeys(const std::string& color, base::Duration d) = 0;
  virtual base::Status ShowCard(const Card& c) = 0;
  // A message screen in the engine's default colours, not full screen.
  virtual base::Status Notify(const std::string& text, base::Duration d) = 0;
  virtual void Dismiss() = 0;
  virtual void Reapply() = 0;
  virtual void Reassert(base::Duration delay) = 0;
};

// The network-watch screen's app picker.
class NetNav {
 public:
  virtual ~NetNav() = default;
  virtual bool Picking() = 0;
  virtual void Nav(const std::string& command) = 0;
  virtual void Leave() = 0;
};

// The Now Playing hub's player commands.
class Player {
 public:
  virtual ~Player() = default;
  virtual base::Status Command(const std::string& cmd) = 0;
};

// Over the real engine. Calls the engine does not offer yet fall back as noted in the .cpp.
class EngineDisplay : public Display {
 public:
  explicit EngineDisplay(display::Engine* e) : e_(e) {}
  display::Status Status() override;
  bool LedFx() override;
  base::Status ActivateScene(const std::string& id) override;
  base::Status SetMode(const std::string& kind) override;
  base::Status Transition(const std::string& title, const std::string& subtitle, int64_t index,
                          int64_t count, const std::string& accent,
                          const std::function<base::Status()>& run) override;
  void SweepKeys(const std::string& color) override;
  void FlashKeys(const std::string& color, int64_t times) override;
  void PulseKeys(const std::string& color, base::Duration d) override;
  base::Status ShowCard(const Card& c) override;
  base::Status Notify(const std::string& text, base::Duration d) override;
  void Dismiss() override;
  void Reapply() override;
  void Reassert(base::Duration delay) override;

 private:
  display::Engine* e_;
};

class NetViewNav : public NetNav {
 public:
  explicit NetViewNav(data::NetView* v) : v_(v) {}
  bool Picking() override;
  void Nav(const std::string& command) override;
  void Leave() override;

 private:
  data::NetView* v_;
};

class HubPlayer : public Player {
 public:
  explicit HubPlayer(media::Hub* h) : h_(h) {}
  base::Status Command(const std::string& cmd) override;

 private:
  media::Hub* h_;
};

}  // namespace vantorel::control
