// The API's view of services whose own packages hand it only what these interfaces name: the
// plug-in host and manager. The start-up adapts the real
// services; an absent one leaves its field null.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/listeners.h"

namespace vantorel::api {

class PluginHost {
 public:
  virtual ~PluginHost() = default;
  // The connected plug-ins, oldest connection first (a JSON list).
  virtual base::json::Value Sessions() const = 0;
  // Each pipe the host serves → its state text.
  virtual std::map<std::string, std::string> Pipes() const = 0;
  // Dropping the handle waits for a call under way.
  virtual base::Subscription OnChange(std::function<void()> f) = 0;
  // The activity feed, oldest first (a JSON list of {"at", "app", "text"}).
  virtual base::json::Value Activity() const { return base::json::Array{}; }
};

class PluginManager {
 public:
  virtual ~PluginManager() = default;
  // The plug-in states, sorted by source and then by lower-case name (a JSON list).
  virtual base::json::Value Installed() const = 0;
  // Moves with every change of what Installed gives; 0 when none is kept (it is read each time).
  virtual uint64_t Generation() const { return 0; }
  virtual std::string Folder() const = 0;
  // Dropping the handle waits for a call under way.
  virtual base::Subscription OnChange(std::function<void()> f) = 0;
  // Rereads the plug-in folders, keeping what runs.
  virtual void Scan() {}
  virtual base::Status Start(const std::string& id) { return base::Fail("not available"); }
  virtual base::Status Stop(const std::string& id) { return base::Fail("not available"); }
  virtual base::Status SetEnabled(const std::string& id, bool on) {
    return base::Fail("not available");
  }
};

}  // namespace vantorel::api
