// The desk features as actions ("timer:", "status:", "pet:", "saver:" with the prefix taken
// off), and the screensaver's view of the pad.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "display/engine/state.h"
#include "office/office.h"
#include "pet/pet.h"
#include "saver/saver.h"
#include "timer/timer.h"

namespace vantorel::display {
class Engine;
}

namespace vantorel::app {

base::Status timerAction(timer::Timer& tm, std::string_view text);
base::Status statusAction(office::Office& sign, std::string_view text);
base::Status petAction(pet::Pet& pet, std::string_view text);
base::Status saverAction(saver::Saver& sv, std::string_view text);

// What padScreen needs of the display engine; the real one waits for its jobs.
class screenEngine {
 public:
  virtual ~screenEngine() = default;
  virtual display::Status Status() = 0;
  virtual base::Status ActivateScene(const std::string& id) = 0;
  virtual base::Status SetMode(const std::string& name) = 0;
};

class engineScreen final : public screenEngine {
 public:
  explicit engineScreen(display::Engine& eng) : eng_(eng) {}
  display::Status Status() override;
  base::Status ActivateScene(const std::string& id) override;
  base::Status SetMode(const std::string& name) override;

 private:
  display::Engine& eng_;
};

class padScreen final : public saver::Screen {
 public:
  padScreen(screenEngine& eng, timer::Timer& tm) : eng_(eng), tm_(tm) {}
  // An alert, a takeover, the status sign or a timer running or waiting to be dismissed.
  bool Busy() override;
  std::pair<std::string, std::string> Current() override;
  base::Status Restore(const std::string& kind, const std::string& scene) override;
  base::Status ShowScene(const std::string& scene) override;

 private:
  screenEngine& eng_;
  timer::Timer& tm_;
};

}  // namespace vantorel::app
