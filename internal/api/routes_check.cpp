// Scene checks (a posted scene or a stored one, checked without saving or showing it), the
// screen-building guide and the pad-drop incidents the engine kept.
#include <optional>
#include <string_view>

#include "api/api.h"
#include "display/check/check.h"
#include "display/engine/engine.h"
#include "display/scene_store.h"

namespace vantorel::api {

namespace json = base::json;

namespace guidedata {
std::optional<std::string_view> EmbeddedFile(std::string_view name);
}

std::string_view screenGuide() { return guidedata::EmbeddedFile("screen_guide.md").value_or(""); }

namespace {

// The guide goes out unchanged; the wrapper adds nothing.
base::Result<Reply> serveGuide(Response& res, std::string type) {
  res.SetHeader("Content-Type", std::move(type));
  res.body = std::string(screenGuide());
  return Reply::rawResponse();
}

}  // namespace

void Server::routesCheck(std::vector<Route>& out) {
  out.push_back({"POST", "/api/scenes/check", Access::J,
                 [this](const Request& req, Response&) -> base::Result<Reply> {
                   auto s = readScene(req);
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
                 }});
  out.push_back({"GET", "/api/scenes/{id}/check", Access::J,
                 [this](const Request& req, Response&) -> base::Result<Reply> {
                   if (d_.Scenes == nullptr) return base::Fail("scene store is not available");
                   auto scene = d_.Scenes->Get(req.PathValue("id"));
                   if (!scene) return base::Fail(scene.error());
                   std::string body = json::Encode(display::SceneToJSON(*scene));
                   return Reply(checkReply(checkScene(body, *scene)));
                 }});
  out.push_back({"GET", "/api/incidents", Access::J,
                 [this](const Request&, Response&) -> base::Result<Reply> {
                   json::Array list;
                   // Without an engine nothing was kept: an empty list, like no drops at all.
                   if (d_.Engine != nullptr)
                     for (const auto& in : d_.Engine->Incidents())
                       list.push_back(display::IncidentToJSON(in));
                   return Reply(json::Value(std::move(list)));
                 }});
  out.push_back({"GET", "/api/guide", Access::J, [](const Request&, Response& res) {
                   return serveGuide(res, "text/markdown; charset=utf-8");
                 }});
  out.push_back({"GET", "/guide", Access::Open, [](const Request&, Response& res) {
                   return serveGuide(res, "text/plain; charset=utf-8");
                 }});
}

}  // namespace vantorel::api
