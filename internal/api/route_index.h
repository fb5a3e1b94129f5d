// The local API's route index: every route in registration order with its method, path, guard
// and the service it cannot answer without. The router, the Allow lists and the contract test
// read it; each route's handler is registered under the same method and path.
#pragma once

#include <span>
#include <string_view>

namespace vantorel::api {

// J: the wrapper (token, JSON replies); Own: own token check, own reply; Open: no token.
enum class Access { J, Own, Open };

// A service a route cannot work without. When it is absent the route answers 400 with the
// service's one text (absentText) before its handler runs.
enum class Service {
  None,
  Config,
  Engine,
  Scenes,
  Images,
  Host,
  Plugins,
  Control,
  Lights,
  AI,
  Timer,
  Pet,
  Office,
  Notes,
};

struct RouteRow {
  std::string_view method;
  std::string_view pattern;  // "/api/scenes/{id}/activate"
  Access access;
  Service needs;
};

// All 97 routes; the last, GET /, is the static files' fallback.
std::span<const RouteRow> RouteIndex();

// What a request that needs the service answers while it is absent.
std::string_view absentText(Service s);

}  // namespace vantorel::api
