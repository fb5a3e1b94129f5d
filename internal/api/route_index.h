// The local API's route index: every route with its method, path, guard, the service it cannot
// answer without and its handler. The router, the Allow lists and the contract test read it.
#pragma once

#include <span>
#include <string_view>

#include "base/error.h"

namespace vantorel::api {

class Server;
struct Request;
struct Response;
struct Reply;

// Who may call a route. Token: the token is required, a request without it gets 401 as JSON,
// and replies are JSON through the wrapper. TokenPlain: the token is required, but the route
// writes its own reply (a picture, a file), so a missing token gets 401 plain "unauthorized".
// Open: no token.
enum class Access { Token, TokenPlain, Open };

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

// Where a route's handler runs. IO: it never waits (it reads what is in memory, or a cache),
// so the connection's own coroutine answers it on the I/O thread. Pool: it may wait (engine
// jobs, learning, network calls, files and the pad's drive, uploads, writes of state files)
// and runs on the handler pool. Every row states it.
enum class Runs { IO, Pool };

using RouteFn = base::Result<Reply> (*)(Server&, const Request&, Response&);

struct RouteRow {
  std::string_view method;
  std::string_view pattern;  // "/api/scenes/{id}/activate"
  Access access;
  Service needs;
  RouteFn handler;  // null for GET /, the static files' fallback
  Runs runs;
};

// Every route; the last, GET /, is the static files' fallback.
std::span<const RouteRow> RouteIndex();

struct Deps;
// Whether the service is among the dependencies.
bool ServicePresent(Service s, const Deps& d);
// What a request that needs the service answers while it is absent.
std::string_view absentText(Service s);

}  // namespace vantorel::api
