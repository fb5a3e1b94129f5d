/*
 * Builds the table of API routes and the compile-time glue that turns each Server handler member
 * into one uniform call. Each row gives a method, a path pattern, an access level, the service the
 * handler needs and where it runs. route<F, S> puts a call<F, S> thunk into the row; that thunk
 * fetches the service from the server's Deps and passes it along with as much of the request and
 * reply as the handler takes. ServicePresent lets a caller check a row's service before calling
 * it, and absentText says why that service is missing.
 */
#include "api/route_index.h"

#include <type_traits>

#include "api/api.h"

namespace vantorel::api {

namespace {

// Where each service is among the dependencies.
template <Service S>
auto* servicePtr(const Deps& d) {
  // Only the branch that matches S is instantiated, so each S gets its own pointer type as the
  // deduced return.
  if constexpr (S == Service::Config) return d.Config;
  if constexpr (S == Service::Engine) return d.Engine;
  if constexpr (S == Service::Scenes) return d.Scenes;
  if constexpr (S == Service::Images) return d.Images;
  // Host is held in Deps by value as ForwardCus, so its address is returned to keep the same
  // pointer shape as the other services.
  if constexpr (S == Service::Host) return &d.ForwardCus;
  if constexpr (S == Service::Plugins) return d.Plugins;
  if constexpr (S == Service::Control) return d.Control;
  if constexpr (S == Service::Lights) return d.Lights;
  if constexpr (S == Service::AI) return d.AI;
  if constexpr (S == Service::Timer) return d.Timer;
  if constexpr (S == Service::Pet) return d.Pet;
  if constexpr (S == Service::Office) return d.Office;
  if constexpr (S == Service::Notes) return d.Notes;
}

template <Service S>
bool present(const Deps& d) {
  // None always counts as present, and Host asks ForwardCus through its boolean conversion,
  // because its address is never null; any other service is present when its Deps pointer is
  // non-null.
  if constexpr (S == Service::None) {
    return true;
  } else if constexpr (S == Service::Host) {
    return bool(*servicePtr<S>(d));
  } else {
    return servicePtr<S>(d) != nullptr;
  }
}

// The service a route needs, as its handler takes it; the guard has made sure it is there.
template <Service S>
auto& serviceOf(const Deps& d) {
  // Dereferences without a check; for Host this is ForwardCus itself, and for the others it is the
  // object the Deps pointer names.
  return *servicePtr<S>(d);
}

// False for any handler, so that a static_assert fires only in the branch it stands in.
template <auto F>
[[maybe_unused]] constexpr bool kNoShape = false;

// Calls a handler with what it takes of: the needed service, the request, the reply. A row whose
// service the handler does not take (or that takes one the row does not declare) fails to build.
template <auto F, Service S>
base::Result<Reply> call(Server& s, const Request& req, Response& res) {
  using Fn = decltype(F);
  // Shapes are tried from the widest to the narrowest and the first one that is invocable wins, so
  // a handler taking (svc, req, res) receives all three and one taking only (svc) receives just
  // the service.
  if constexpr (S != Service::None) {
    auto& svc = serviceOf<S>(s.deps());
    if constexpr (std::is_invocable_v<Fn, Server&, decltype(svc), const Request&, Response&>) {
      return (s.*F)(svc, req, res);
    } else if constexpr (std::is_invocable_v<Fn, Server&, decltype(svc), const Request&>) {
      return (s.*F)(svc, req);
    } else if constexpr (std::is_invocable_v<Fn, Server&, decltype(svc)>) {
      return (s.*F)(svc);
    } else {
      // For example, a row declared with Service::Scenes whose handler takes only (req) ends up
      // here and fails to compile.
      static_assert(kNoShape<F>,
                    "a handler declared with a service must take it as its first parameter");
    }
  } else if constexpr (std::is_invocable_v<Fn, Server&, const Request&, Response&>) {
    // With no service, (req, res) is tried first, so a handler that also writes the Response gets
    // it, then (req), then nothing.
    return (s.*F)(req, res);
  } else if constexpr (std::is_invocable_v<Fn, Server&, const Request&>) {
    return (s.*F)(req);
  } else if constexpr (std::is_invocable_v<Fn, Server&>) {
    return (s.*F)();
  } else {
    static_assert(kNoShape<F>,
                  "a handler declared with no service must take none: (), (req) or (req, res)");
  }
}

// S defaults to Service::None, so a row that names no service gets a thunk that passes only the
// request and the reply.
template <auto F, Service S = Service::None>
constexpr RouteRow route(std::string_view method, std::string_view pattern, Access access,
                         Runs runs) {
  // The fields are, in order, method, pattern, access, service, thunk and where it runs; because
  // all of them are constant, the whole table can be constexpr.
  return {method, pattern, access, S, call<F, S>, runs};
}

}  // namespace

// Adding a route is one row here and its handler.
std::span<const RouteRow> RouteIndex() {
  // A function-local static constexpr array, so the span that is returned stays valid for the
  // program's life and its string_views point at literals. The final GET / row carries a null
  // handler and no service, so a caller must test the handler before invoking it. Rows with a
  // declared service need ServicePresent to be true before their thunk runs, because serviceOf
  // dereferences without a check.
  static constexpr RouteRow kRoutes[] = {
      route<&Server::getState>("GET", "/api/state", Access::Token, Runs::IO),
      route<&Server::getValues>("GET", "/api/values", Access::Token, Runs::IO),
      route<&Server::postValues>("POST", "/api/values", Access::Token, Runs::Pool),
      route<&Server::deleteValues>("DELETE", "/api/values/{key}", Access::Token, Runs::Pool),
      route<&Server::listScenes>("GET", "/api/scenes", Access::Token, Runs::Pool),
      route<&Server::getScene, Service::Scenes>("GET", "/api/scenes/{id}", Access::Token,
                                                Runs::Pool),
      route<&Server::saveScene, Service::Scenes>("POST", "/api/scenes", Access::Token, Runs::Pool),
      route<&Server::deleteScene, Service::Scenes>("DELETE", "/api/scenes/{id}", Access::Token,
                                                   Runs::Pool),
      route<&Server::activateScene, Service::Engine>("POST", "/api/scenes/{id}/activate",
                                                     Access::Token, Runs::Pool),
      route<&Server::duplicateScene, Service::Scenes>("POST", "/api/scenes/{id}/duplicate",
                                                      Access::Token, Runs::Pool),
      route<&Server::templates>("GET", "/api/templates", Access::Token, Runs::Pool),
      route<&Server::preview>("POST", "/api/preview", Access::Token, Runs::Pool),
      route<&Server::postShow, Service::Engine>("POST", "/api/show", Access::Token, Runs::Pool),
      route<&Server::deleteShow, Service::Engine>("DELETE", "/api/show/{id}", Access::Token,
                                                  Runs::Pool),
      route<&Server::setMode, Service::Engine>("POST", "/api/mode", Access::Token, Runs::Pool),
      route<&Server::notify>("POST", "/api/notify", Access::Token, Runs::Pool),
      route<&Server::postDisplay, Service::Host>("POST", "/api/display", Access::Token, Runs::Pool),
      route<&Server::postTakeback, Service::Engine>("POST", "/api/takeback", Access::Token,
                                                    Runs::Pool),
      route<&Server::getImages>("GET", "/api/images", Access::Token, Runs::Pool),
      route<&Server::postImages, Service::Images>("POST", "/api/images", Access::Token, Runs::Pool),
      route<&Server::deleteImagesName, Service::Images>("DELETE", "/api/images/{name}",
                                                        Access::Token, Runs::Pool),
      route<&Server::getImagesName>("GET", "/api/images/{name}", Access::TokenPlain, Runs::Pool),
      route<&Server::getPlugins>("GET", "/api/plugins", Access::Token, Runs::IO),
      route<&Server::postPluginsRescan>("POST", "/api/plugins/rescan", Access::Token, Runs::Pool),
      route<&Server::pluginAction>("POST", "/api/plugins/{id}/{action}", Access::Token, Runs::Pool),
      route<&Server::openFolder>("POST", "/api/open", Access::Token, Runs::Pool),
      route<&Server::getDevice>("GET", "/api/device", Access::Token, Runs::IO),
      route<&Server::getDeviceLog>("GET", "/api/device/log", Access::Token, Runs::IO),
      route<&Server::getPorts>("GET", "/api/ports", Access::Token, Runs::Pool),
      route<&Server::deviceAction>("POST", "/api/device/{action}", Access::Token, Runs::Pool),
      route<&Server::getSettings>("GET", "/api/settings", Access::Token, Runs::IO),
      route<&Server::saveSettings, Service::Config>("POST", "/api/settings", Access::Token,
                                                    Runs::Pool),
      route<&Server::getWeatherSearch>("GET", "/api/weather/search", Access::Token, Runs::Pool),
      route<&Server::postMediaCmd>("POST", "/api/media/{cmd}", Access::Token, Runs::Pool),
      route<&Server::getMediaArt>("GET", "/api/media/art", Access::TokenPlain, Runs::IO),
      route<&Server::getActivity>("GET", "/api/activity", Access::Token, Runs::IO),
      route<&Server::postQuit>("POST", "/api/quit", Access::Token, Runs::Pool),
      route<&Server::postShowWindow>("POST", "/api/show-window", Access::Token, Runs::Pool),
      route<&Server::getBackground>("GET", "/api/background", Access::Token, Runs::Pool),
      route<&Server::getBackgroundNamePng>("GET", "/api/background/{name}/png", Access::TokenPlain,
                                           Runs::Pool),
      route<&Server::postBackgroundName>("POST", "/api/background/{name}", Access::Token,
                                         Runs::Pool),
      route<&Server::postBackgroundNameRestore>("POST", "/api/background/{name}/restore",
                                                Access::Token, Runs::Pool),
      route<&Server::postPadRestart>("POST", "/api/pad/restart", Access::Token, Runs::Pool),
      route<&Server::getPetPicture>("GET", "/api/pet/picture", Access::TokenPlain, Runs::Pool),
      route<&Server::getRotation>("GET", "/api/rotation", Access::Token, Runs::IO),
      route<&Server::postRotation>("POST", "/api/rotation", Access::Token, Runs::Pool),
      route<&Server::postRotationStep, Service::Control>("POST", "/api/rotation/step",
                                                         Access::Token, Runs::Pool),
      route<&Server::postRotationShow, Service::Control>("POST", "/api/rotation/show",
                                                         Access::Token, Runs::Pool),
      route<&Server::getBindings>("GET", "/api/bindings", Access::Token, Runs::IO),
      route<&Server::postBindings>("POST", "/api/bindings", Access::Token, Runs::Pool),
      route<&Server::postLearn, Service::Control>("POST", "/api/learn", Access::Token, Runs::Pool),
      route<&Server::postLearnCancel, Service::Control>("POST", "/api/learn/cancel", Access::Token,
                                                        Runs::Pool),
      route<&Server::postAction>("POST", "/api/action", Access::Token, Runs::Pool),
      route<&Server::postCard, Service::Lights>("POST", "/api/card", Access::Token, Runs::Pool),
      route<&Server::postLeds, Service::Lights>("POST", "/api/leds", Access::Token, Runs::Pool),
      route<&Server::postAiHook, Service::AI>("POST", "/api/ai/hook", Access::Token, Runs::Pool),
      route<&Server::postAiStatusline, Service::AI>("POST", "/api/ai/statusline", Access::Token,
                                                    Runs::Pool),
      route<&Server::postAiStatus>("POST", "/api/ai/status", Access::Token, Runs::Pool),
      route<&Server::getAi>("GET", "/api/ai", Access::Token, Runs::Pool),
      route<&Server::getTimer>("GET", "/api/timer", Access::Token, Runs::IO),
      route<&Server::postTimer, Service::Timer>("POST", "/api/timer", Access::Token, Runs::Pool),
      route<&Server::getPet>("GET", "/api/pet", Access::Token, Runs::IO),
      route<&Server::postPet, Service::Pet>("POST", "/api/pet", Access::Token, Runs::Pool),
      route<&Server::getSaver>("GET", "/api/saver", Access::Token, Runs::IO),
      route<&Server::postSaver>("POST", "/api/saver", Access::Token, Runs::Pool),
      route<&Server::getOffice>("GET", "/api/office", Access::Token, Runs::IO),
      route<&Server::postOffice, Service::Office>("POST", "/api/office", Access::Token, Runs::Pool),
      route<&Server::getNotes>("GET", "/api/notes", Access::Token, Runs::Pool),
      route<&Server::postNotes, Service::Notes>("POST", "/api/notes", Access::Token, Runs::Pool),
      route<&Server::deleteNotesId, Service::Notes>("DELETE", "/api/notes/{id}", Access::Token,
                                                    Runs::Pool),
      route<&Server::postNotesIdToggle, Service::Notes>("POST", "/api/notes/{id}/toggle",
                                                        Access::Token, Runs::Pool),
      route<&Server::postNotesSettings>("POST", "/api/notes/settings", Access::Token, Runs::Pool),
      route<&Server::postAiInstall>("POST", "/api/ai/install", Access::Token, Runs::Pool),
      route<&Server::postAiSettings>("POST", "/api/ai/settings", Access::Token, Runs::Pool),
      route<&Server::getMcpStatus>("GET", "/api/mcp/status", Access::Token, Runs::Pool),
      route<&Server::getMessages>("GET", "/api/messages", Access::Token, Runs::IO),
      route<&Server::postMessagesSettings>("POST", "/api/messages/settings", Access::Token,
                                           Runs::Pool),
      route<&Server::postMessagesClear>("POST", "/api/messages/clear", Access::Token, Runs::Pool),
      route<&Server::postMessagesTest>("POST", "/api/messages/test", Access::Token, Runs::Pool),
      route<&Server::getEmail>("GET", "/api/email", Access::Token, Runs::Pool),
      route<&Server::postEmail>("POST", "/api/email", Access::Token, Runs::Pool),
      route<&Server::postEmailTest>("POST", "/api/email/test", Access::Token, Runs::Pool),
      route<&Server::getFramesName>("GET", "/api/frames/{name}", Access::TokenPlain, Runs::Pool),
      route<&Server::postGraphicPreview>("POST", "/api/graphic/preview", Access::TokenPlain,
                                         Runs::Pool),
      route<&Server::getGfxMeta>("GET", "/api/gfx/meta", Access::Token, Runs::IO),
      route<&Server::getDrive>("GET", "/api/drive", Access::Token, Runs::Pool),
      route<&Server::cleanDrive>("POST", "/api/drive/cleanup", Access::Token, Runs::Pool),
      route<&Server::postLabTest>("POST", "/api/lab/{test}", Access::Token, Runs::Pool),
      route<&Server::getStudioLog>("GET", "/api/studio-log", Access::Token, Runs::Pool),
      route<&Server::getStudioLogDownload>("GET", "/api/studio-log/download", Access::TokenPlain,
                                           Runs::Pool),
      route<&Server::postScenesCheck>("POST", "/api/scenes/check", Access::Token, Runs::Pool),
      route<&Server::getScenesIdCheck, Service::Scenes>("GET", "/api/scenes/{id}/check",
                                                        Access::Token, Runs::Pool),
      route<&Server::getPadHealth>("GET", "/api/pad/health", Access::Token, Runs::IO),
      route<&Server::getIncidents>("GET", "/api/incidents", Access::Token, Runs::IO),
      route<&Server::getGuide>("GET", "/api/guide", Access::Token, Runs::IO),
      route<&Server::getGuidePage>("GET", "/guide", Access::Open, Runs::IO),
      route<&Server::getEvents>("GET", "/api/events", Access::TokenPlain, Runs::IO),
      {"GET", "/", Access::Open, Service::None, nullptr, Runs::IO},
  };
  // The array converts to a span that covers every row.
  return kRoutes;
}

// Maps the runtime enum onto present<S>, with one case per enumerator, because a template argument
// must be a constant.
bool ServicePresent(Service s, const Deps& d) {
  switch (s) {
    case Service::None:
      return present<Service::None>(d);
    case Service::Config:
      return present<Service::Config>(d);
    case Service::Engine:
      return present<Service::Engine>(d);
    case Service::Scenes:
      return present<Service::Scenes>(d);
    case Service::Images:
      return present<Service::Images>(d);
    case Service::Host:
      return present<Service::Host>(d);
    case Service::Plugins:
      return present<Service::Plugins>(d);
    case Service::Control:
      return present<Service::Control>(d);
    case Service::Lights:
      return present<Service::Lights>(d);
    case Service::AI:
      return present<Service::AI>(d);
    case Service::Timer:
      return present<Service::Timer>(d);
    case Service::Pet:
      return present<Service::Pet>(d);
    case Service::Office:
      return present<Service::Office>(d);
    case Service::Notes:
      return present<Service::Notes>(d);
  }
  // Reached only for a value outside the listed enumerators, which counts as absent.
  return false;
}

// Gives the message for a row whose service is missing; Service::None gives an empty view, since
// it never counts as absent.
std::string_view absentText(Service s) {
  switch (s) {
    case Service::None:
      return "";
    case Service::Config:
      return "settings are not available";
    case Service::Engine:
    // Engine and Lights share one message.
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
  // Fallback for a value outside the listed enumerators.
  return "not available";
}

}  // namespace vantorel::api
