// The server object: the listeners that feed the event stream, the dispatcher, the wrapper
// around routes, the stream handler, the value pump and the static web files.
#include <algorithm>

#include "api/api.h"
#include "base/log.h"
#include "config/store.h"
#include "control/control.h"
#include "data/store.h"
#include "device/manager.h"
#include "display/engine/engine.h"
#include "media/hub.h"
#include "plugins/host.h"
#include "plugins/pipe.h"

namespace vantorel::api {

namespace json = base::json;
using namespace std::chrono_literals;

namespace {

constexpr auto kPingEvery = 20s;
constexpr auto kPumpWait = 250ms;
constexpr size_t kLogLines = 300;
constexpr size_t kLogText = 600;

constexpr std::string_view kUnauthorizedJSON =
    "missing or wrong API token (see api-token.txt in the Studio data folder)";
constexpr std::string_view kCSP =
    "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
    "connect-src 'self'; frame-ancestors 'none'";

std::string_view contentType(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".gif", "image/gif"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
  };
  for (const auto& [ext, type] : types) {
    if (name.size() >= ext.size() && name.substr(name.size() - ext.size()) == ext) return type;
  }
  return "application/octet-stream";
}

// A file name of the web tree, or none for paths that name no file (folders, dot segments,
// NUL bytes: the server hands paths over %-decoded).
std::optional<std::string> webName(std::string_view path) {
  if (path == "/") return "index.html";
  if (path.empty() || path.front() != '/' || path.back() == '/') return std::nullopt;
  std::string_view rest = path.substr(1);
  if (rest.find('\0') != std::string_view::npos || rest.find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  size_t start = 0;
  while (start <= rest.size()) {
    size_t slash = rest.find('/', start);
    std::string_view seg =
        rest.substr(start, slash == std::string_view::npos ? rest.npos : slash - start);
    if (seg.empty() || seg == "." || seg == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::string(rest);
}

// The Host guard's refusal, written into res.
bool hostRefused(const Request& req, Response& res) {
  if (req.HasHeader("Host") && hostAllowed(req.Header("Host"))) return false;
  plainText(res, 403, "forbidden host");
  return true;
}

// Answers 401 for a guarded route the request has no token for: JSON, or plain text where the
// route answers plain text.
bool tokenRefused(const Server& s, const Route& route, const Request& req, Response& res) {
  if (route.access == Access::Open || s.authorized(req)) return false;
  if (route.access == Access::Token) {
    writeJSON(res, 401, json::Record({{"error", kUnauthorizedJSON}}));
  } else {
    plainText(res, 401, "unauthorized");
  }
  return true;
}

void methodNotAllowed(Response& res, const std::string& allow) {
  res.SetHeader("Allow", allow);
  plainText(res, 405, "Method Not Allowed");
}

// Reads with no body (GET, HEAD, DELETE) are answered without reading one.
bool takesBody(std::string_view method) {
  return method != "GET" && method != "HEAD" && method != "DELETE";
}

}  // namespace

void plainText(Response& res, int status, std::string_view text) {
  res.status = status;
  res.SetHeader("Content-Type", "text/plain; charset=utf-8");
  res.SetHeader("X-Content-Type-Options", "nosniff");
  res.body = std::string(text) + "\n";
}

Server::Server(Deps d, const base::Context& root, base::Clock& clock)
    : d_(std::move(d)),
      clock_(clock),
      life_(root),
      throttle_(
          1s, [this](const display::Status& s) { sse_.publish("display", StatusToJSON(s)); }, clock,
          life_.Ctx(), tasks_, [this] { return sse_.count() > 0; }),
      pipe_(plugins::PipePath(plugins::kCompatPipe)) {
  // Each handle is dropped first thing in ~Server, which waits for a call under way: nothing
  // these services run can reach the server once it goes, whichever of them outlives it.
  if (d_.Device != nullptr) {
    heard_.push_back(d_.Device->OnInfo(
        [this](const device::Info& info) { sse_.publish("device", info.ToJSON()); }));
    heard_.push_back(d_.Device->OnLine(
        [this](const std::string& dir, const std::string& text) { onLine(dir, text); }));
    heard_.push_back(d_.Device->OnKey([this](int64_t key, int64_t state) {
      sse_.publish("key", json::Record({{"key", key}, {"state", state}}));
    }));
  }
  if (d_.Engine != nullptr) {
    heard_.push_back(d_.Engine->OnStatus([this](const display::Status& s) { throttle_.push(s); }));
  }
  if (d_.Control != nullptr) {
    heard_.push_back(d_.Control->OnAction([this](const std::string& action) {
      sse_.publish("action", json::Record({{"action", action}}));
    }));
  }
  if (d_.Host != nullptr) heard_.push_back(d_.Host->OnChange([this] { publishPlugins(); }));
  if (d_.Plugins != nullptr) heard_.push_back(d_.Plugins->OnChange([this] { publishPlugins(); }));
  if (d_.Hub != nullptr) {
    heard_.push_back(d_.Hub->OnChange([this](const media::Track& t, bool chosen) {
      sse_.publish("media", mediaJSON(chosen, t, clock_));
    }));
  }
  router_ = std::make_unique<Router>(routes());
  streams_ = std::jthread([this, ctx = life_.Ctx()] { feedStreams(ctx); });
}

std::unique_ptr<Server> New(Deps d, const base::Context& root, base::Clock& clock) {
  return std::make_unique<Server>(std::move(d), root, clock);
}

std::vector<Route> Server::routes() {
  std::vector<Route> out;
  for (const RouteRow& row : RouteIndex()) {
    if (row.handler == nullptr) continue;  // GET /: the static files
    out.emplace_back(
        std::string(row.method), std::string(row.pattern), row.access,
        [this, fn = row.handler](const Request& req, Response& res) { return fn(*this, req, res); },
        row.needs, row.runs);
  }
  return out;
}

// The reply leaves before the server begins to stop.
base::Result<Reply> Server::postQuit(const Request&, Response&) {
  if (d_.Quit) {
    shellTasks_.Go([this, ctx = life_.Ctx()] {
      if (clock_.Sleep(ctx, std::chrono::milliseconds(300)) == base::WaitResult::Elapsed) {
        d_.Quit();
      }
    });
  }
  return base::Result<Reply>(Reply());
}

base::Result<Reply> Server::postShowWindow(const Request&, Response&) {
  if (d_.OnShow) shellTasks_.Go(d_.OnShow);
  return base::Result<Reply>(Reply());
}

base::Result<Reply> Server::getEvents(const Request& req, Response& res) {
  events(req, res);
  return base::Result<Reply>(Reply::rawResponse());
}

device::Info Server::padInfo() const {
  return d_.Device != nullptr ? d_.Device->Info() : device::Info{};
}

display::Status Server::engineStatus() const {
  return d_.Engine != nullptr ? d_.Engine->Status() : display::Status{};
}

config::Config Server::settingsNow() const {
  return d_.Config != nullptr ? d_.Config->Get() : config::Config{};
}

bool Server::has(Service s) const { return ServicePresent(s, d_); }

base::Status Server::need(Service s) const {
  if (has(s)) return base::Ok();
  return base::Fail(std::string(absentText(s)));
}

bool Server::authorized(const Request& req) const {
  if (d_.Config == nullptr) return false;
  return tokenMatches(req, d_.Config->Token());
}

base::MonoTime Server::ValuesReadAt() const {
  return base::MonoTime(std::chrono::nanoseconds(valuesRead_.load()));
}

void Server::Handle(Request& req, Response& res) {
  if (hostRefused(req, res)) return;
  req.admitted = admitted_.fetch_add(1);
  auto m = router_->Find(req.method, req.path);
  if (m.route != nullptr) {
    req.pathValues = std::move(m.values);
    serveRoute(*m.route, req, res);
    return;
  }
  if (m.fallback) {
    serveStatic(req, res);
    return;
  }
  methodNotAllowed(res, m.allow);
}

void Server::serveRoute(const Route& route, const Request& req, Response& res) {
  if (tokenRefused(*this, route, req, res)) return;
  if (auto st = need(route.needs); !st) {
    writeJSON(res, 400, json::Record({{"error", st.error().What()}}));
    return;
  }
  auto r = route.handler(req, res);
  if (!r) {
    writeJSON(res, statusOf(r.error()), json::Record({{"error", replyText(r.error(), dataDir())}}));
    return;
  }
  switch (r->kind) {
    case Reply::Kind::OK:
      writeJSON(res, 200, json::Record({{"ok", true}}));
      break;
    case Reply::Kind::JSON:
      writeJSON(res, 200, r->value);
      break;
    case Reply::Kind::Raw:
      break;
  }
}

void Server::serveStatic(const Request& req, Response& res) {
  res.SetHeader("X-Content-Type-Options", "nosniff");
  res.SetHeader("Content-Security-Policy", std::string(kCSP));
  // The page holds the stored token: no other page may frame it or learn its address.
  res.SetHeader("X-Frame-Options", "DENY");
  res.SetHeader("Referrer-Policy", "no-referrer");
  if (req.path == "/" || (req.path.size() >= 5 && req.path.ends_with(".html"))) {
    res.SetHeader("Cache-Control", "no-cache");
  }
  auto name = webName(req.path);
  std::optional<std::string_view> file;
  if (name && d_.Web) file = d_.Web(*name);
  if (!file) {
    plainText(res, 404, "404 page not found");
    return;
  }
  res.status = 200;
  res.SetHeader("Content-Type", std::string(contentType(*name)));
  res.body = std::string(*file);
}

void Server::events(const Request&, Response& res) {
  res.events = sse_.add();
  if (res.events == nullptr) {
    writeJSON(res, 503,
              json::Record({{"error", "too many event streams are open (at most " +
                                          std::to_string(sseHub::kMaxStreams) + ")"}}));
    return;
  }
  res.status = 200;
  // Exactly this type, never compressed: compression would hold events back.
  res.SetHeader("Content-Type", "text/event-stream");
  res.SetHeader("Cache-Control", "no-cache");
  res.SetHeader("Connection", "keep-alive");
  std::string hello = "retry: 2000\nevent: hello\ndata: {\"version\":";
  json::EncodeString(hello, d_.Version, true);
  hello += "}\n\n";
  res.eventsHello = std::move(hello);
}

void Server::streamStarted() { sse_.joined()->Send(); }

void Server::streamEnded(const std::shared_ptr<clientQueue>& q) {
  sse_.remove(q);
  sse_.joined()->Send();
}

// Every open stream gets a ping after kPingEvery without one, and the values kPumpWait after a
// change (the changes meanwhile in the same event). Asleep on the server's clock only while
// streams are open; the store is watched only then, and not while a send is due (the changes
// meanwhile would only wake the loop again).
void Server::feedStreams(const base::Context& ctx) {
  const auto ping = std::make_shared<const std::string>(": ping\n\n");
  const std::shared_ptr<base::Wake>& wake = sse_.joined();
  data::Subscription sub;
  uint64_t sent = 0;
  // When the values go out; max while no change waits.
  base::MonoTime valuesDue = base::MonoTime::max();
  while (!ctx.Cancelled()) {
    auto clients = sse_.clients();
    if (clients.empty()) {
      if (sub.cancel) sub.cancel();
      sub = {};
      valuesDue = base::MonoTime::max();
      wake->Wait(ctx);
      continue;
    }
    const auto now = clock_.Mono();
    auto next = base::MonoTime::max();
    if (d_.Store != nullptr) {
      if (valuesDue <= now) {
        valuesDue = base::MonoTime::max();
        if (const uint64_t v = d_.Store->Version(); v != sent) {
          sent = v;
          // Each is every value: a newer one replaces one the stream has not sent.
          sse_.publishSnapshot("values", *valuesObject());
        }
      }
      if (valuesDue == base::MonoTime::max()) {
        // Subscribed before the version is read, so no change falls between the two.
        if (!sub.cancel) sub = d_.Store->Subscribe(wake);
        if (d_.Store->Version() != sent) {
          valuesDue = now + kPumpWait;
          sub.cancel();
          sub = {};
        }
      }
      next = valuesDue;
    }
    for (auto& c : clients) {
      if (c->nextPing == base::MonoTime{}) c->nextPing = now + kPingEvery;
      if (c->nextPing <= now) {
        c->offer(ping);
        c->nextPing = now + kPingEvery;
      }
      next = std::min(next, c->nextPing);
    }
    clients.clear();
    clock_.Sleep(ctx, next - now, wake.get());
  }
  if (sub.cancel) sub.cancel();
}

Server::Admission Server::Admit(const Request& req, Response& res) {
  Admission a;
  if (hostRefused(req, res)) {
    a.answered = a.close = true;
    return a;
  }
  auto m = router_->Find(req.method, req.path);
  if (m.route == nullptr) {
    // Static files take no body; a method that no route takes is answered here.
    if (!m.fallback) {
      methodNotAllowed(res, m.allow);
      a.answered = true;
    }
    return a;
  }
  if (tokenRefused(*this, *m.route, req, res)) {
    a.answered = a.close = true;
    return a;
  }
  a.body = takesBody(m.route->method);
  a.waits = m.route->runs == Runs::Pool;
  a.route = m.route;
  a.values = std::move(m.values);
  a.admitted = admitted_.fetch_add(1);
  return a;
}

void Server::Run(Admission& a, Request& req, Response& res) {
  if (a.route == nullptr) {
    serveStatic(req, res);
    return;
  }
  req.pathValues = std::move(a.values);
  req.admitted = a.admitted;
  serveRoute(*a.route, req, res);
}

std::shared_ptr<const std::string> Server::valuesObject() {
  if (d_.Store == nullptr) return std::make_shared<const std::string>("{}");
  return stateValues_.Get(d_.Store->Version(), [this] { return valuesText(*d_.Store); });
}

void Server::onLine(const std::string& dir, const std::string& text) {
  LogLine line;
  line.dir = dir;
  line.text = text.size() > kLogText ? text.substr(0, kLogText) + "…" : text;
  line.at = base::UnixMillis(clock_.Now());
  {
    std::lock_guard lk(logMu_);
    devLog_.push_back(line);
    while (devLog_.size() > kLogLines) devLog_.pop_front();
  }
  // Every line to and from the pad passes here: its event is made only for an open stream.
  if (sse_.count() > 0) sse_.publish("log", line.ToJSON());
}

std::vector<LogLine> Server::DevLog() const {
  std::lock_guard lk(logMu_);
  return {devLog_.begin(), devLog_.end()};
}

void Server::publishPlugins() {
  std::lock_guard lk(pluginsOrder_);
  sse_.publish("plugins", pluginsState());
}

json::Value Server::pluginsState() const {
  json::Object pipes;
  if (d_.Host != nullptr) {
    for (const auto& [name, state] : d_.Host->Pipes()) pipes.Append(name, state);
  }
  return json::Record({
      {"installed", d_.Plugins != nullptr ? d_.Plugins->Installed() : json::Array{}},
      {"sessions", d_.Host != nullptr ? d_.Host->Sessions() : json::Array{}},
      {"pipes", std::move(pipes)},
      {"folder", d_.Plugins != nullptr ? d_.Plugins->Folder() : std::string()},
  });
}

}  // namespace vantorel::api
