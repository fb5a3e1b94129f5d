// The plug-in routes: the overview, rescans, the start/stop/enable/disable/restart buttons and
// the activity feed.
#include "api/api.h"

namespace vantorel::api {

namespace json = base::json;

void Server::routesPlugins(std::vector<Route>& out) {
  out.push_back({"GET", "/api/plugins", [this](const Request&, Response&) -> base::Result<Reply> {
                   return Reply(pluginsState());
                 }});
  out.push_back(
      {"POST", "/api/plugins/rescan", [this](const Request&, Response&) -> base::Result<Reply> {
         if (d_.Plugins != nullptr) d_.Plugins->Scan();
         return Reply(pluginsState());
       }});
  out.push_back({"POST", "/api/plugins/{id}/{action}",
                 [this](const Request& req, Response&) { return pluginAction(req); }});
}

void Server::routesActivity(std::vector<Route>& out) {
  out.push_back({"GET", "/api/activity", [this](const Request&, Response&) -> base::Result<Reply> {
                   return Reply(d_.Host != nullptr ? d_.Host->Activity() : json::Array{});
                 }});
}

base::Result<Reply> Server::pluginAction(const Request& req) {
  const std::string id = req.PathValue("id");
  const std::string action = req.PathValue("action");
  if (action != "start" && action != "stop" && action != "enable" && action != "disable" &&
      action != "restart") {
    return base::Fail(httpErr(404, "unknown action"));
  }
  if (auto st = need(Service::Plugins); !st) return base::Fail(st.error());
  PluginManager& m = *d_.Plugins;
  base::Status st;
  if (action == "start") {
    st = m.Start(id);
  } else if (action == "stop") {
    st = m.Stop(id);
  } else if (action == "enable" || action == "disable") {
    st = m.SetEnabled(id, action == "enable");
  } else {
    (void)m.Stop(id);
    // Half a second for the old process to let go of its pipe.
    if (clock_.Sleep(req.ctx, std::chrono::milliseconds(500)) == base::WaitResult::Cancelled) {
      return base::Fail("the server is shutting down");
    }
    st = m.Start(id);
  }
  if (!st) return base::Fail(st.error());
  return Reply(pluginsState());
}

}  // namespace vantorel::api
