// The socket-free half of the local API: a request as method, path, headers, query and body; a
// reply as status, headers and body (or a stream); and the router over one route table. The
// HTTP server only converts to and from these, so every handler can be called without a socket.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/route_index.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace vantorel::api {

// One part of a multipart form: a file, or a plain field (no file name).
struct FormPart {
  std::string filename;
  std::string contentType;
  std::string content;
};

struct Request {
  std::string method;
  std::string path;  // %-decoded, as the server hands it over
  std::vector<std::pair<std::string, std::string>> headers;
  std::multimap<std::string, std::string> query;  // decoded
  std::string body;
  // The parts of a multipart form by field name (the server parses such bodies; body is empty).
  std::multimap<std::string, FormPart> form;
  // Filled by the router: the segments the pattern's {names} matched.
  std::map<std::string, std::string> pathValues;
  // Ends with the root context or the server.
  base::Context ctx;
  // How many requests the server took before this one: a reply whose making began after it
  // came answers it as well as a new one would. The most: none does.
  uint64_t admitted = UINT64_MAX;

  // The first header of that name (any case); "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // The first query value of that key; "" when absent.
  std::string Query(std::string_view key) const;
  std::string PathValue(std::string_view name) const;
};

// %XX decoding of a request target as the transport does it; "+" is a space only in query
// texts.
std::string DecodeTarget(std::string_view s, bool plusIsSpace);
// The query's pairs, decoded, in their order.
void ParseQuery(std::string_view q, std::multimap<std::string, std::string>& out);

class clientQueue;

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the body in place of body: a text kept and shared elsewhere (a cached encoding),
  // sent as it is without a copy.
  std::shared_ptr<const std::string> sharedBody;
  // When set, an event stream: the headers and eventsHello go out first, then every frame the
  // queue takes until it closes; body is not used. No handler thread is held meanwhile.
  std::shared_ptr<clientQueue> events;
  std::string eventsHello;

  // Replaces a header of that name (any case).
  void SetHeader(std::string_view name, std::string value);
  std::string Header(std::string_view name) const;
};

// An error that carries the HTTP status a handler wants instead of 400.
struct HTTPStatus : base::ErrorDetail {
  explicit HTTPStatus(int c) : code(c) {}
  int code;
};
base::Error httpErr(int code, std::string msg);
// The status carried by the error or one of its causes; 400 when none.
int statusOf(const base::Error& err);
// The error's text for a reply: files inside the data folder are named by their place in it
// ("open scenes/x.json: ..."), so no reply shows where the user's home is.
std::string replyText(const base::Error& err, std::string_view dataDir);

// What a handler answers: {"ok":true}, a value as JSON, or nothing more (it wrote its reply).
struct Reply {
  enum class Kind { OK, JSON, Raw };
  Kind kind = Kind::OK;
  base::json::Value value;

  Reply() = default;
  Reply(base::json::Value v) : kind(Kind::JSON), value(std::move(v)) {}
  static Reply rawResponse() {
    Reply r;
    r.kind = Kind::Raw;
    return r;
  }
};

using Handler = std::function<base::Result<Reply>(const Request&, Response&)>;

// A route as the router holds it: its handler, guard, the service it needs and where it runs.
struct Route {
  Route(std::string m, std::string p, Access a, Handler h, Service n = Service::None,
        Runs r = Runs::Pool)
      : method(std::move(m)),
        pattern(std::move(p)),
        access(a),
        handler(std::move(h)),
        needs(n),
        runs(r) {}

  std::string method;
  std::string pattern;  // "/api/scenes/{id}/activate"
  Access access = Access::Token;
  Handler handler;
  Service needs = Service::None;
  Runs runs = Runs::Pool;
};

// Matches method and path over a route table. Segments in braces match exactly one non-empty
// segment; a literal segment beats a wildcard; GET answers HEAD; a path that another method's
// pattern matches answers 405 with Allow; every other GET falls to the fallback (static files),
// which also counts as matching every path for 405.
class Router {
 public:
  struct Match {
    const Route* route = nullptr;  // nullptr: see allow
    std::map<std::string, std::string> values;
    // Set when route is null: the methods that do match (sorted, HEAD beside GET).
    std::string allow;
    bool fallback = false;  // GET or HEAD that no pattern matched
  };

  explicit Router(std::vector<Route> routes);
  Match Find(std::string_view method, std::string_view path) const;
  const std::vector<Route>& Routes() const { return routes_; }

 private:
  struct compiled {
    std::vector<std::string> segs;
    std::vector<bool> wild;
  };
  static std::vector<std::string_view> split(std::string_view path);
  static bool matches(const compiled& c, const std::vector<std::string_view>& segs);

  std::vector<Route> routes_;
  std::vector<compiled> compiled_;
  // Most requests name a pattern with no {name} in it, or a path no pattern can match (the
  // static files): both are found without matching every route.
  std::map<std::string, std::vector<size_t>, std::less<>> literal_;  // pattern: routes
  std::set<std::string, std::less<>> firsts_;  // every pattern's first segment
  bool wildFirst_ = false;                     // a pattern starts with a {name}
};

}  // namespace vantorel::api
