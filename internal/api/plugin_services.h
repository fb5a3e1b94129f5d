// The plug-in host and manager as the API sees them; the start-up hands these to Deps.
#pragma once

#include "api/services.h"
#include "plugins/host.h"
#include "plugins/manager.h"

namespace vantorel::api {

// Forwards the API's plug-in host interface to a plugins::Host held by reference, which must
// outlive this object; only Sessions and Activity convert data, the rest pass through.
class HostService final : public PluginHost {
 public:
  explicit HostService(plugins::Host& h) : h_(h) {}
  base::json::Value Sessions() const override;
  std::map<std::string, std::string> Pipes() const override { return h_.Pipes(); }
  base::Subscription OnChange(std::function<void()> f) override {
    return h_.OnChange(std::move(f));
  }
  base::json::Value Activity() const override;

 private:
  plugins::Host& h_;
};

// Forwards each PluginManager call to the held plugins::Manager, which must outlive this object;
// Folder reports the manager's Dir, and Start, Stop and SetEnabled return its status unchanged.
class ManagerService final : public PluginManager {
 public:
  explicit ManagerService(plugins::Manager& m) : m_(m) {}
  base::json::Value Installed() const override;
  uint64_t Generation() const override { return m_.Generation(); }
  std::string Folder() const override { return m_.Dir(); }
  base::Subscription OnChange(std::function<void()> f) override {
    return m_.OnChange(std::move(f));
  }
  void Scan() override { m_.Scan(); }
  base::Status Start(const std::string& id) override { return m_.Start(id); }
  base::Status Stop(const std::string& id) override { return m_.Stop(id); }
  base::Status SetEnabled(const std::string& id, bool on) override { return m_.SetEnabled(id, on); }

 private:
  plugins::Manager& m_;
};

}  // namespace vantorel::api
