#include "api/route_index.h"

#include <type_traits>

#include "api/api.h"

namespace vantorel::api {

namespace {

// Calls a handler that takes the request and reply, the request alone, or nothing.
template <auto F>
base::Result<Reply> on(Server& s, const Request& req, Response& res) {
  using Fn = decltype(F);
  if constexpr (std::is_invocable_v<Fn, Server&, const Request&, Response&>) {
    return (s.*F)(req, res);
  } else if constexpr (std::is_invocable_v<Fn, Server&, const Request&>) {
    return (s.*F)(req);
  } else {
    return (s.*F)();
  }
}

}  // namespace

// Adding a route is one row here and its handler.
std::span<const RouteRow> RouteIndex() {
  static constexpr RouteRow kRoutes[] = {
      {"GET", "/api/state", Access::J, Service::None, on<&Server::getState>},
      {"GET", "/api/values", Access::J, Service::None, on<&Server::getValues>},
      {"POST", "/api/values", Access::J, Service::None, on<&Server::postValues>},
      {"DELETE", "/api/values/{key}", Access::J, Service::None, on<&Server::deleteValues>},
      {"GET", "/api/scenes", Access::J, Service::None, on<&Server::listScenes>},
      {"GET", "/api/scenes/{id}", Access::J, Service::Scenes, on<&Server::getScene>},
      {"POST", "/api/scenes", Access::J, Service::Scenes, on<&Server::saveScene>},
      {"DELETE", "/api/scenes/{id}", Access::J, Service::Scenes, on<&Server::deleteScene>},
      {"POST", "/api/scenes/{id}/activate", Access::J, Service::Engine, on<&Server::activateScene>},
      {"POST", "/api/scenes/{id}/duplicate", Access::J, Service::Scenes,
       on<&Server::duplicateScene>},
      {"GET", "/api/templates", Access::J, Service::None, on<&Server::templates>},
      {"POST", "/api/preview", Access::J, Service::None, on<&Server::preview>},
      {"POST", "/api/show", Access::J, Service::Engine, on<&Server::postShow>},
      {"POST", "/api/mode", Access::J, Service::Engine, on<&Server::setMode>},
      {"POST", "/api/notify", Access::J, Service::None, on<&Server::notify>},
      {"POST", "/api/display", Access::J, Service::Host, on<&Server::postDisplay>},
      {"POST", "/api/takeback", Access::J, Service::Engine, on<&Server::postTakeback>},
      {"GET", "/api/images", Access::J, Service::None, on<&Server::getImages>},
      {"POST", "/api/images", Access::J, Service::Images, on<&Server::postImages>},
      {"DELETE", "/api/images/{name}", Access::J, Service::Images, on<&Server::deleteImagesName>},
      {"GET", "/api/images/{name}", Access::Own, Service::None, on<&Server::getImagesName>},
      {"GET", "/api/plugins", Access::J, Service::None, on<&Server::getPlugins>},
      {"POST", "/api/plugins/rescan", Access::J, Service::None, on<&Server::postPluginsRescan>},
      {"POST", "/api/plugins/{id}/{action}", Access::J, Service::None, on<&Server::pluginAction>},
      {"POST", "/api/open", Access::J, Service::None, on<&Server::openFolder>},
      {"GET", "/api/device", Access::J, Service::None, on<&Server::getDevice>},
      {"GET", "/api/device/log", Access::J, Service::None, on<&Server::getDeviceLog>},
      {"GET", "/api/ports", Access::J, Service::None, on<&Server::getPorts>},
      {"POST", "/api/device/{action}", Access::J, Service::None, on<&Server::deviceAction>},
      {"GET", "/api/settings", Access::J, Service::None, on<&Server::getSettings>},
      {"POST", "/api/settings", Access::J, Service::Config, on<&Server::saveSettings>},
      {"GET", "/api/weather/search", Access::J, Service::None, on<&Server::getWeatherSearch>},
      {"POST", "/api/media/{cmd}", Access::J, Service::None, on<&Server::postMediaCmd>},
      {"GET", "/api/media/art", Access::Own, Service::None, on<&Server::getMediaArt>},
      {"GET", "/api/activity", Access::J, Service::None, on<&Server::getActivity>},
      {"POST", "/api/quit", Access::J, Service::None, on<&Server::postQuit>},
      {"POST", "/api/show-window", Access::J, Service::None, on<&Server::postShowWindow>},
      {"GET", "/api/background", Access::J, Service::None, on<&Server::getBackground>},
      {"GET", "/api/background/{name}/png", Access::Own, Service::None,
       on<&Server::getBackgroundNamePng>},
      {"POST", "/api/background/{name}", Access::J, Service::None, on<&Server::postBackgroundName>},
      {"POST", "/api/background/{name}/restore", Access::J, Service::None,
       on<&Server::postBackgroundNameRestore>},
      {"POST", "/api/pad/restart", Access::J, Service::None, on<&Server::postPadRestart>},
      {"GET", "/api/pet/picture", Access::Own, Service::None, on<&Server::getPetPicture>},
      {"GET", "/api/rotation", Access::J, Service::None, on<&Server::getRotation>},
      {"POST", "/api/rotation", Access::J, Service::None, on<&Server::postRotation>},
      {"POST", "/api/rotation/step", Access::J, Service::Control, on<&Server::postRotationStep>},
      {"POST", "/api/rotation/show", Access::J, Service::Control, on<&Server::postRotationShow>},
      {"GET", "/api/bindings", Access::J, Service::None, on<&Server::getBindings>},
      {"POST", "/api/bindings", Access::J, Service::None, on<&Server::postBindings>},
      {"POST", "/api/learn", Access::J, Service::Control, on<&Server::postLearn>},
      {"POST", "/api/learn/cancel", Access::J, Service::Control, on<&Server::postLearnCancel>},
      {"POST", "/api/action", Access::J, Service::None, on<&Server::postAction>},
      {"POST", "/api/card", Access::J, Service::Lights, on<&Server::postCard>},
      {"POST", "/api/leds", Access::J, Service::Lights, on<&Server::postLeds>},
      {"POST", "/api/ai/hook", Access::J, Service::AI, on<&Server::postAiHook>},
      {"POST", "/api/ai/statusline", Access::J, Service::AI, on<&Server::postAiStatusline>},
      {"POST", "/api/ai/status", Access::J, Service::None, on<&Server::postAiStatus>},
      {"GET", "/api/ai", Access::J, Service::None, on<&Server::getAi>},
      {"GET", "/api/timer", Access::J, Service::None, on<&Server::getTimer>},
      {"POST", "/api/timer", Access::J, Service::Timer, on<&Server::postTimer>},
      {"GET", "/api/pet", Access::J, Service::None, on<&Server::getPet>},
      {"POST", "/api/pet", Access::J, Service::Pet, on<&Server::postPet>},
      {"GET", "/api/saver", Access::J, Service::None, on<&Server::getSaver>},
      {"POST", "/api/saver", Access::J, Service::None, on<&Server::postSaver>},
      {"GET", "/api/office", Access::J, Service::None, on<&Server::getOffice>},
      {"POST", "/api/office", Access::J, Service::Office, on<&Server::postOffice>},
      {"GET", "/api/notes", Access::J, Service::None, on<&Server::getNotes>},
      {"POST", "/api/notes", Access::J, Service::Notes, on<&Server::postNotes>},
      {"DELETE", "/api/notes/{id}", Access::J, Service::Notes, on<&Server::deleteNotesId>},
      {"POST", "/api/notes/{id}/toggle", Access::J, Service::Notes, on<&Server::postNotesIdToggle>},
      {"POST", "/api/notes/settings", Access::J, Service::None, on<&Server::postNotesSettings>},
      {"POST", "/api/ai/install", Access::J, Service::None, on<&Server::postAiInstall>},
      {"POST", "/api/ai/settings", Access::J, Service::None, on<&Server::postAiSettings>},
      {"GET", "/api/mcp/status", Access::J, Service::None, on<&Server::getMcpStatus>},
      {"GET", "/api/messages", Access::J, Service::None, on<&Server::getMessages>},
      {"POST", "/api/messages/settings", Access::J, Service::None,
       on<&Server::postMessagesSettings>},
      {"POST", "/api/messages/clear", Access::J, Service::None, on<&Server::postMessagesClear>},
      {"POST", "/api/messages/test", Access::J, Service::None, on<&Server::postMessagesTest>},
      {"GET", "/api/email", Access::J, Service::None, on<&Server::getEmail>},
      {"POST", "/api/email", Access::J, Service::None, on<&Server::postEmail>},
      {"POST", "/api/email/test", Access::J, Service::None, on<&Server::postEmailTest>},
      {"GET", "/api/frames/{name}", Access::Own, Service::None, on<&Server::getFramesName>},
      {"POST", "/api/graphic/preview", Access::Own, Service::None, on<&Server::postGraphicPreview>},
      {"GET", "/api/gfx/meta", Access::J, Service::None, on<&Server::getGfxMeta>},
      {"GET", "/api/drive", Access::J, Service::None, on<&Server::getDrive>},
      {"POST", "/api/drive/cleanup", Access::J, Service::None, on<&Server::cleanDrive>},
      {"POST", "/api/lab/{test}", Access::J, Service::None, on<&Server::postLabTest>},
      {"GET", "/api/studio-log", Access::J, Service::None, on<&Server::getStudioLog>},
      {"GET", "/api/studio-log/download", Access::Own, Service::None,
       on<&Server::getStudioLogDownload>},
      {"POST", "/api/scenes/check", Access::J, Service::None, on<&Server::postScenesCheck>},
      {"GET", "/api/scenes/{id}/check", Access::J, Service::Scenes, on<&Server::getScenesIdCheck>},
      {"GET", "/api/pad/health", Access::J, Service::None, on<&Server::getPadHealth>},
      {"GET", "/api/incidents", Access::J, Service::None, on<&Server::getIncidents>},
      {"GET", "/api/guide", Access::J, Service::None, on<&Server::getGuide>},
      {"GET", "/guide", Access::Open, Service::None, on<&Server::getGuidePage>},
      {"GET", "/api/events", Access::Own, Service::None, on<&Server::getEvents>},
      {"GET", "/", Access::Open, Service::None, nullptr},
  };
  return kRoutes;
}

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
