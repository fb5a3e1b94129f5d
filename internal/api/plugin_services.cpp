/*
 * Turns the plug-in host's sessions and activity log, and the manager's installed list, into JSON
 * arrays with one element per entry, each made by that entry's ToJSON.
 */
#include "api/plugin_services.h"

namespace vantorel::api {

base::json::Value HostService::Sessions() const {
  base::json::Array out;
  for (const auto& s : h_.Sessions()) out.push_back(s.ToJSON());
  return out;
}

base::json::Value HostService::Activity() const {
  base::json::Array out;
  for (const auto& a : h_.ActivityLog()) out.push_back(a.ToJSON());
  return out;
}

base::json::Value ManagerService::Installed() const {
  base::json::Array out;
  for (const auto& s : m_.List()) out.push_back(s.ToJSON());
  return out;
}

}  // namespace vantorel::api
