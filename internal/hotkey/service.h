// The keyboard shortcut service: global shortcuts registered on one thread that owns the
// system connection, and, while a key is learned, every key press offered to a callback.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "hotkey/keys.h"

namespace vantorel::hotkey {

// Takes a combo; returns whether it took it.
using Handler = std::function<bool(Combo)>;

class Service {
 public:
  virtual ~Service() = default;
  // Sets the shortcut handler; starts the service thread when it does not run yet and reports
  // whether it started. A second call only replaces the handler.
  virtual base::Status Start(Handler h) = 0;
  // Registers the list anew on the service thread (stored until the thread runs).
  virtual void SetCombos(std::vector<Combo> combos) = 0;
  // The failure texts of the last registration pass, in no fixed order.
  virtual std::vector<std::string> Failures() = 0;
  // Sets (or, with none, clears) the learning callback; while set, the keyboard is watched.
  virtual void Learn(Handler cb) = 0;
};

// The failure text of a combo that the system refused.
std::string TakenText(Combo c, const std::string& why);

// A service for a session without a display: Start fails with a clear text; the rest only
// keeps state.
std::unique_ptr<Service> NewNoDisplay(std::string why);

// The process's service: X11 on the display named by DISPLAY; without one, the no-display
// service.
Service& Default();

}  // namespace vantorel::hotkey
