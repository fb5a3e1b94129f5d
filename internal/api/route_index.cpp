#include "api/route_index.h"

namespace vantorel::api {

namespace {

constexpr RouteRow kRoutes[] = {
    {"GET", "/api/state", Access::J, Service::None},
    {"GET", "/api/values", Access::J, Service::None},
    {"POST", "/api/values", Access::J, Service::None},
    {"DELETE", "/api/values/{key}", Access::J, Service::None},
    {"GET", "/api/scenes", Access::J, Service::None},
    {"GET", "/api/scenes/{id}", Access::J, Service::Scenes},
    {"POST", "/api/scenes", Access::J, Service::Scenes},
    {"DELETE", "/api/scenes/{id}", Access::J, Service::Scenes},
    {"POST", "/api/scenes/{id}/activate", Access::J, Service::Engine},
    {"POST", "/api/scenes/{id}/duplicate", Access::J, Service::Scenes},
    {"GET", "/api/templates", Access::J, Service::None},
    {"POST", "/api/preview", Access::J, Service::None},
    {"POST", "/api/show", Access::J, Service::Engine},
    {"POST", "/api/mode", Access::J, Service::Engine},
    {"POST", "/api/notify", Access::J, Service::None},
    {"POST", "/api/display", Access::J, Service::Host},
    {"POST", "/api/takeback", Access::J, Service::Engine},
    {"GET", "/api/images", Access::J, Service::None},
    {"POST", "/api/images", Access::J, Service::Images},
    {"DELETE", "/api/images/{name}", Access::J, Service::Images},
    {"GET", "/api/images/{name}", Access::Own, Service::None},
    {"GET", "/api/plugins", Access::J, Service::None},
    {"POST", "/api/plugins/rescan", Access::J, Service::None},
    {"POST", "/api/plugins/{id}/{action}", Access::J, Service::None},
    {"POST", "/api/open", Access::J, Service::None},
    {"GET", "/api/device", Access::J, Service::None},
    {"GET", "/api/device/log", Access::J, Service::None},
    {"GET", "/api/ports", Access::J, Service::None},
    {"POST", "/api/device/{action}", Access::J, Service::None},
    {"GET", "/api/settings", Access::J, Service::None},
    {"POST", "/api/settings", Access::J, Service::Config},
    {"GET", "/api/weather/search", Access::J, Service::None},
    {"POST", "/api/media/{cmd}", Access::J, Service::None},
    {"GET", "/api/media/art", Access::Own, Service::None},
    {"GET", "/api/activity", Access::J, Service::None},
    {"POST", "/api/quit", Access::J, Service::None},
    {"POST", "/api/show-window", Access::J, Service::None},
    {"GET", "/api/background", Access::J, Service::None},
    {"GET", "/api/background/{name}/png", Access::Own, Service::None},
    {"POST", "/api/background/{name}", Access::J, Service::None},
    {"POST", "/api/background/{name}/restore", Access::J, Service::None},
    {"POST", "/api/pad/restart", Access::J, Service::None},
    {"GET", "/api/pet/picture", Access::Own, Service::None},
    {"GET", "/api/rotation", Access::J, Service::None},
    {"POST", "/api/rotation", Access::J, Service::None},
    {"POST", "/api/rotation/step", Access::J, Service::Control},
    {"POST", "/api/rotation/show", Access::J, Service::Control},
    {"GET", "/api/bindings", Access::J, Service::None},
    {"POST", "/api/bindings", Access::J, Service::None},
    {"POST", "/api/learn", Access::J, Service::Control},
    {"POST", "/api/learn/cancel", Access::J, Service::Control},
    {"POST", "/api/action", Access::J, Service::None},
    {"POST", "/api/card", Access::J, Service::Lights},
    {"POST", "/api/leds", Access::J, Service::Lights},
    {"POST", "/api/ai/hook", Access::J, Service::AI},
    {"POST", "/api/ai/statusline", Access::J, Service::AI},
    {"POST", "/api/ai/status", Access::J, Service::None},
    {"GET", "/api/ai", Access::J, Service::None},
    {"GET", "/api/timer", Access::J, Service::None},
    {"POST", "/api/timer", Access::J, Service::Timer},
    {"GET", "/api/pet", Access::J, Service::None},
    {"POST", "/api/pet", Access::J, Service::Pet},
    {"GET", "/api/saver", Access::J, Service::None},
    {"POST", "/api/saver", Access::J, Service::None},
    {"GET", "/api/office", Access::J, Service::None},
    {"POST", "/api/office", Access::J, Service::Office},
    {"GET", "/api/notes", Access::J, Service::None},
    {"POST", "/api/notes", Access::J, Service::Notes},
    {"DELETE", "/api/notes/{id}", Access::J, Service::Notes},
    {"POST", "/api/notes/{id}/toggle", Access::J, Service::Notes},
    {"POST", "/api/notes/settings", Access::J, Service::None},
    {"POST", "/api/ai/install", Access::J, Service::None},
    {"POST", "/api/ai/settings", Access::J, Service::None},
    {"GET", "/api/mcp/status", Access::J, Service::None},
    {"GET", "/api/messages", Access::J, Service::None},
    {"POST", "/api/messages/settings", Access::J, Service::None},
    {"POST", "/api/messages/clear", Access::J, Service::None},
    {"POST", "/api/messages/test", Access::J, Service::None},
    {"GET", "/api/email", Access::J, Service::None},
    {"POST", "/api/email", Access::J, Service::None},
    {"POST", "/api/email/test", Access::J, Service::None},
    {"GET", "/api/frames/{name}", Access::Own, Service::None},
    {"POST", "/api/graphic/preview", Access::Own, Service::None},
    {"GET", "/api/gfx/meta", Access::J, Service::None},
    {"GET", "/api/drive", Access::J, Service::None},
    {"POST", "/api/drive/cleanup", Access::J, Service::None},
    {"POST", "/api/lab/{test}", Access::J, Service::None},
    {"GET", "/api/studio-log", Access::J, Service::None},
    {"GET", "/api/studio-log/download", Access::Own, Service::None},
    {"POST", "/api/scenes/check", Access::J, Service::None},
    {"GET", "/api/scenes/{id}/check", Access::J, Service::Scenes},
    {"GET", "/api/pad/health", Access::J, Service::None},
    {"GET", "/api/incidents", Access::J, Service::None},
    {"GET", "/api/guide", Access::J, Service::None},
    {"GET", "/guide", Access::Open, Service::None},
    {"GET", "/api/events", Access::Own, Service::None},
    {"GET", "/", Access::Open, Service::None},
};

}  // namespace

std::span<const RouteRow> RouteIndex() { return kRoutes; }

std::string_view absentText(Service s) {
  switch (s) {
    case Service::None:
      return "";
    case Service::Config:
      return "settings are not available";
    case Service::Engine:
    case Service::Lights:
      return "the display engine is not running";
    case Service::Scenes:
      return "the scene store is not available";
    case Service::Images:
      return "the picture library is not available";
    case Service::Host:
      return "the plug-in host is not running";
    case Service::Plugins:
      return "the plug-in manager is not available";
    case Service::Control:
      return "the controller is not running";
    case Service::AI:
      return "the agent desk is not running";
    case Service::Timer:
      return "the timer is not available";
    case Service::Pet:
      return "the pet is not available";
    case Service::Office:
      return "the status sign is not available";
    case Service::Notes:
      return "notes are not available";
  }
  return "not available";
}

}  // namespace vantorel::api
