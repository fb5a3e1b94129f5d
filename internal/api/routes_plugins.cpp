// The plug-in routes: the overview, rescans, the start/stop/enable/disable/restart buttons and
// the activity feed.
#include "api/api.h"

namespace vantorel::api {

namespace json = base::json;

base::Result<Reply> Server::getPlugins(const Request&, Response&) { return Reply(pluginsState()); }

base::Result<Reply> Server::postPluginsRescan(const Request&, Response&) {
  // Without a plug-in manager, a rescan does nothing and just returns the state.
  if (d_.Plugins != nullptr) d_.Plugins->Scan();
  return Reply(pluginsState());
}

base::Result<Reply> Server::getActivity(const Request&, Response&) {
  // Without a host, the feed is an empty array.
  return Reply(d_.Host != nullptr ? d_.Host->Activity() : json::Array{});
}

base::Result<Reply> Server::pluginAction(const Request& req) {
  const std::string id = req.PathValue("id");
  const std::string action = req.PathValue("action");
  // The action is checked before the plug-in service, so an unknown action gets a 404 even when
  // there is no manager.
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
    // The switch fails when the settings cannot be saved; the test shows the plug-in then stays
    // off and stopped.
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
