// Scene checks: a posted scene or a stored one, checked without saving or showing it.
#include "api/api.h"
#include "display/check/check.h"
#include "display/scene_store.h"

namespace vantorel::api {

namespace json = base::json;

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
}

}  // namespace vantorel::api
