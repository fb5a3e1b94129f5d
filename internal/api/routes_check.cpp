// Scene checks (a posted scene or a stored one, checked without saving or showing it), the
// pad's health, the screen-building guide and the pad-drop incidents the engine kept.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>

#include "api/api.h"
#include "device/manager.h"
#include "display/check/check.h"
#include "display/engine/engine.h"
#include "display/scene_store.h"

namespace vantorel::api {

namespace json = base::json;

namespace guidedata {
// Gives no value for a name it does not hold.
std::optional<std::string_view> EmbeddedFile(std::string_view name);
}

// An empty guide is served when the embedded file is missing.
std::string_view screenGuide() { return guidedata::EmbeddedFile("screen_guide.md").value_or(""); }

namespace {

// The guide goes out unchanged; the wrapper adds nothing.
base::Result<Reply> serveGuide(Response& res, std::string type) {
  // Both guide routes send the same body and differ only in this type.
  res.SetHeader("Content-Type", std::move(type));
  res.body = std::string(screenGuide());
  return Reply::rawResponse();
}

// Health shows only the last 10 incidents. Three drops within an hour bring advice.
constexpr size_t kHealthIncidents = 10;
constexpr int64_t kAdviseDrops = 3;

}  // namespace

// Reads copies only and never fails: a missing service or scene leaves keys out or empty.
json::Value Server::padHealth() {
  const device::Info info = padInfo();
  display::Status st;
  display::Settings set;
  std::vector<display::Incident> incidents;
  if (d_.Engine != nullptr) {
    st = d_.Engine->Status();
    set = d_.Engine->Settings();
    incidents = d_.Engine->Incidents();
  }

  json::RecordBuilder pictures;
  // An empty pictures mode is reported as "on".
  pictures.Add("mode", set.Pictures.empty() ? std::string("on") : set.Pictures);
  std::string why;
  // Joins the non-empty reasons with single spaces in a fixed order: pictures off, cleanup,
  // covers.
  for (const std::string* w : {&set.PicturesOffWhy, &set.CleanupWhy, &set.CoversWhy}) {
    if (w->empty()) continue;
    if (!why.empty()) why += ' ';
    why += *w;
  }
  pictures.Text("why", why);

  // The bound is inclusive, so a drop exactly 3600 s ago still counts.
  const int64_t hourAgo = base::UnixSeconds(clock_.Now()) - 3600;
  const int64_t drops = std::count_if(st.PadDrops.begin(), st.PadDrops.end(),
                                      [&](int64_t at) { return at >= hourAgo; });

  json::Array recent;
  // Keeps the last 10 in the engine's order. With 14 incidents, from = 4 and entries 4 to 13 are
  // sent.
  const size_t from = incidents.size() > kHealthIncidents ? incidents.size() - kHealthIncidents : 0;
  for (size_t i = from; i < incidents.size(); ++i)
    recent.push_back(display::IncidentToJSON(incidents[i]));

  const bool connected = info.Status == device::kConnected;
  json::RecordBuilder out;
  out.Add("connected", connected)
      .Add("status", info.Status)
      .Add("port", info.Port)
      .Add("model", info.Model)
      .Add("firmware", info.Firmware)
      .Add("drive", info.Drive)
      .Add("deviceError", info.Error)
      .Add("warning", info.Warning)
      .Add("mode", st.Mode.Kind)
      .Add("showing", st.SceneName)
      .Add("preparing", st.Preparing)
      .Add("lastError", st.LastError)
      .Add("pictures", pictures.Done())
      .Add("drops_last_hour", drops)
      .Add("incidents", std::move(recent))
      .Add("version", d_.Version);

  // Only a stored scene being shown is checked. It is encoded back to JSON so checkScene gets a
  // body as a posted scene would give one.
  if (st.Mode.Kind == "scene" && !st.Mode.SceneID.empty() && d_.Scenes != nullptr) {
    if (auto scene = d_.Scenes->Get(st.Mode.SceneID)) {
      std::string body = json::Encode(display::SceneToJSON(*scene));
      out.Add("check", checkReply(checkScene(body, *scene)));
    }
  }

  std::vector<std::string> advice;
  // Either the link is down or the drive is missing; never both pieces of advice.
  if (!connected) {
    advice.push_back(
        fmt::format("The pad isn't connected: plug it in, or press Reconnect in Studio (POST "
                    "/api/device/reconnect). {}",
                    device::PortBusyWords().hint));
  } else if (info.Drive.empty()) {
    advice.push_back(
        "Studio can't find the pad's USB drive, so pictures can't be copied: screens show as text "
        "until it's found.");
  }
  if (drops >= kAdviseDrops) {
    advice.push_back("The pad went away " + std::to_string(drops) +
                     " times in the last hour: see incidents for the likely cause.");
  }
  // The "advice" key is left out when there is nothing to advise.
  if (!advice.empty()) out.Add("advice", json::Strings(advice));
  return out.Done();
}

base::Result<Reply> Server::postScenesCheck(const Request& req, Response&) {
  auto s = readScene(req);
  // A body that can't be read still gets a normal check reply, holding a single bad_json problem,
  // rather than a request error.
  if (!s) {
    // A body that is no scene still gets a problem to show.
    display::Problem p;
    p.Level = "error";
    p.Code = "bad_json";
    p.Message = s.error().What();
    p.Fix = "Send the screen as one JSON object (see GET /api/guide).";
    return Reply(checkReply({p}));
  }
  return Reply(checkReply(checkScene(s->body, s->scene)));
}

base::Result<Reply> Server::getScenesIdCheck(display::SceneStore& scenes, const Request& req,
                                             Response&) {
  auto scene = scenes.Get(req.PathValue("id"));
  // An unknown id fails the request, unlike a posted body that can't be read.
  if (!scene) return base::Fail(scene.error());
  std::string body = json::Encode(display::SceneToJSON(*scene));
  return Reply(checkReply(checkScene(body, *scene)));
}

base::Result<Reply> Server::getPadHealth(const Request&, Response&) { return Reply(padHealth()); }

base::Result<Reply> Server::getIncidents(const Request&, Response&) {
  json::Array list;
  // Without an engine nothing was kept: an empty list, like no drops at all.
  if (d_.Engine != nullptr)
    for (const auto& in : d_.Engine->Incidents()) list.push_back(display::IncidentToJSON(in));
  return Reply(json::Value(std::move(list)));
}

base::Result<Reply> Server::getGuide(const Request&, Response& res) {
  return serveGuide(res, "text/markdown; charset=utf-8");
}

base::Result<Reply> Server::getGuidePage(const Request&, Response& res) {
  // Plain text, so a browser shows the guide instead of downloading it.
  return serveGuide(res, "text/plain; charset=utf-8");
}

}  // namespace vantorel::api
