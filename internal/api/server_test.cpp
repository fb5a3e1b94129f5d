// The server through real clients on 127.0.0.1: the Host guard, the token test, the router,
// the reply frame, static files, binding, and the pool under idle and slow connections.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "api/testing/client.h"
#include "api/testing/fixture.h"

namespace vantorel::api {
namespace {

using testing::Call;
using testing::Fixture;
using testing::kToken;
using testing::RawConn;
using testing::RawRequest;
using testing::StatusOf;

TEST(Guard, HostHeaderDecidesBeforeAnythingElse) {
  Fixture f;
  f.Start();
  std::string port = std::to_string(f.port);
  struct Case {
    std::optional<std::string> host;  // none: no Host header at all
    int status;
  };
  const Case cases[] = {
      {"localhost:" + port, 200},
      {"localhost", 200},
      {"127.0.0.1", 200},
      {"127.0.0.1:" + port, 200},
      {"[::1]:" + port, 200},
      {"[::1]", 200},
      {"::1", 200},
      {std::nullopt, 403},
      {"", 403},
      {"LOCALHOST", 403},
      {"localhost.", 403},
      {"localhost.:" + port, 403},
      {"example.com", 403},
      {"127.0.0.2:" + port, 403},
      {"[::2]:" + port, 403},
      {"localhost:evil", 403},
      {"[::1]:80x", 403},
      {"127.0.0.1:", 403},
      {"localhost:123456", 403},
  };
  for (const auto& c : cases) {
    for (std::string path : {"/", "/api/state", "/nope"}) {
      std::string req = "GET " + path + " HTTP/1.1\r\n";
      if (c.host) req += "Host: " + *c.host + "\r\n";
      req += std::string("X-Vantorel-Token: ") + kToken + "\r\nConnection: close\r\n\r\n";
      std::string raw = RawRequest(f.port, req);
      int want = c.status == 200 && path == "/nope" ? 404 : c.status;
      EXPECT_EQ(StatusOf(raw), want) << (c.host ? *c.host : "<none>") << " " << path;
      if (c.status == 403) {
        EXPECT_NE(raw.find("\r\n\r\nforbidden host"), std::string::npos) << raw;
      }
    }
  }
}

TEST(Guard, TokenSourcesAndPrecedence) {
  Fixture f;
  f.Start();
  std::string tok = kToken;
  std::string longer = tok + "0";
  std::string shorter = tok.substr(1);
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    std::string query;
    long status;
  };
  const Case cases[] = {
      {"header", {"X-Vantorel-Token: " + tok}, "", 200},
      {"bearer", {"Authorization: Bearer " + tok}, "", 200},
      {"query only", {}, "?token=" + tok, 200},
      {"nothing", {}, "", 401},
      {"lower-case bearer", {"Authorization: bearer " + tok}, "", 401},
      {"lower-case bearer, then the query", {"Authorization: bearer " + tok}, "?token=" + tok, 200},
      {"wrong header beats a right bearer",
       {"X-Vantorel-Token: nope", "Authorization: Bearer " + tok},
       "",
       401},
      {"wrong header beats a right query", {"X-Vantorel-Token: nope"}, "?token=" + tok, 401},
      {"one byte longer", {"X-Vantorel-Token: " + longer}, "", 401},
      {"one byte shorter", {"X-Vantorel-Token: " + shorter}, "", 401},
      {"last byte differs", {"X-Vantorel-Token: " + tok.substr(0, tok.size() - 1) + "X"}, "", 401},
  };
  for (const auto& c : cases) {
    auto r = Call(f.port, "GET", "/api/values" + c.query, c.headers);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == 401) {
      EXPECT_EQ(r.body,
                "{\"error\":\"missing or wrong API token (see api-token.txt in the Studio data "
                "folder)\"}\n")
          << c.name;
      EXPECT_EQ(r.headers["content-type"], "application/json; charset=utf-8");
    }
  }
  // Routes with their own reply answer plain text.
  auto ev = Call(f.port, "GET", "/api/events");
  EXPECT_EQ(ev.status, 401);
  EXPECT_EQ(ev.body, "unauthorized\n");

  // An empty stored token refuses everything, even an empty presented one.
  ASSERT_TRUE(f.cfg->Update([](config::Config& c) { c.token.clear(); }));
  EXPECT_EQ(Call(f.port, "GET", "/api/values", {"X-Vantorel-Token: "}).status, 401);
  EXPECT_EQ(Call(f.port, "GET", "/api/values?token=").status, 401);
  EXPECT_EQ(Call(f.port, "GET", "/api/values", {"X-Vantorel-Token: " + tok}).status, 401);
}

TEST(Router, MethodsPathsAndFallbacks) {
  Fixture f;
  f.Start();
  struct Case {
    std::string method;
    std::string path;
    long status;
    std::string allow;  // expected Allow header on 405
  };
  const Case cases[] = {
      {"GET", "/api/state", 200, ""},
      {"HEAD", "/api/state", 200, ""},
      {"POST", "/api/state", 405, "GET, HEAD"},
      {"PUT", "/", 405, "GET, HEAD"},
      {"POST", "/api/plugins/x", 405, "GET, HEAD"},
      {"GET", "/api/device/reconnect", 404, ""},
      {"GET", "/api/scenes/", 404, ""},
      {"POST", "/api/scenes/", 405, "GET, HEAD"},
      {"GET", "/api/values/custom.a", 404, ""},
      {"PUT", "/api/values/custom.a", 405, "DELETE, GET, HEAD"},
      {"DELETE", "/api/values/custom.a", 200, ""},
      {"DELETE", "/api/values/", 405, "GET, HEAD"},
      {"GET", "/api/scenes/nosuch", 400, ""},
      {"POST", "/api/scenes/a/b", 405, "GET, HEAD"},
      {"GET", "/", 200, ""},
      {"HEAD", "/", 200, ""},
      {"PUT", "/api/scenes", 405, "GET, HEAD, POST"},
      {"DELETE", "/guide", 405, "GET, HEAD"},
      {"POST", "/elsewhere/x", 405, "GET, HEAD"},
  };
  for (const auto& c : cases) {
    // Clients send Content-Length: 0 with an empty POST or PUT.
    auto r = c.method == "GET" || c.method == "HEAD"
                 ? Call(f.port, c.method, c.path, {f.Auth()})
                 : Call(f.port, c.method, c.path, {f.Auth()}, "");
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    if (c.status == 405) {
      EXPECT_EQ(r.headers["allow"], c.allow) << c.method << " " << c.path;
    }
    if (c.method == "HEAD") {
      EXPECT_EQ(r.body, "");
    }
  }
}

TEST(Router, LiteralSegmentBeatsWildcard) {
  std::vector<std::string> hit;
  auto route = [&](std::string m, std::string p) {
    return Route{m, p, Access::Open, [&hit, p](const Request&, Response&) -> base::Result<Reply> {
                   hit.push_back(p);
                   return Reply();
                 }};
  };
  Router r({route("POST", "/api/notes/{id}"), route("POST", "/api/notes/settings"),
            route("POST", "/api/{a}/{b}/x"), route("POST", "/api/lab/{b}/x")});
  auto m = r.Find("POST", "/api/notes/settings");
  ASSERT_NE(m.route, nullptr);
  EXPECT_EQ(m.route->pattern, "/api/notes/settings");
  m = r.Find("POST", "/api/notes/n1");
  ASSERT_NE(m.route, nullptr);
  EXPECT_EQ(m.values["id"], "n1");
  // A literal path whose method only a {name} pattern takes.
  m = r.Find("DELETE", "/api/notes/settings");
  EXPECT_EQ(m.route, nullptr);
  EXPECT_EQ(m.allow, "GET, HEAD, POST");
  m = r.Find("POST", "/api/lab/q/x");
  ASSERT_NE(m.route, nullptr);
  EXPECT_EQ(m.route->pattern, "/api/lab/{b}/x");
  EXPECT_EQ(m.values["b"], "q");
  // Path values arrive decoded: the handler sees "..", and the store's name check refuses it.
  m = r.Find("POST", "/api/notes/..");
  ASSERT_NE(m.route, nullptr);
  EXPECT_EQ(m.values["id"], "..");
}

TEST(Frame, RepliesAndBodies) {
  Fixture f;
  f.Start();
  // A handler without a result.
  auto ok = f.Delete("/api/values/custom.a");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "{\"ok\":true}\n");
  EXPECT_EQ(ok.headers["cache-control"], "no-store");
  EXPECT_EQ(ok.headers["content-type"], "application/json; charset=utf-8");

  // Replies keep <, > and & as they are.
  ASSERT_EQ(f.Post("/api/values", R"({"t":"<b>&"})").status, 200);
  auto vals = f.Get("/api/values");
  EXPECT_NE(vals.body.find("\"value\":\"<b>&\""), std::string::npos) << vals.body;

  // Blank bodies; malformed JSON gets the readable sentence; an error with a status of its own.
  for (std::string blank : {"", "   ", " \r\n\t "}) {
    auto r = f.Post("/api/values", blank);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "{\"error\":\"the request has no body: send JSON\"}\n");
  }
  auto bad = f.Post("/api/values", "{\"a\":1,}");
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.body.find("The JSON isn't valid at line 1, column"), std::string::npos) << bad.body;
  auto list = f.Post("/api/values", "[1,2]");
  EXPECT_EQ(list.status, 400);
  EXPECT_NE(list.body.find("should be"), std::string::npos) << list.body;

  // Bodies are cut at 16 MiB and then fail to decode rather than getting a 413.
  std::string big = "{\"a\":\"" + std::string(Server::kMaxBody, 'x') + "\"}";
  auto cut = f.Post("/api/values", big);
  EXPECT_EQ(cut.status, 400);
  EXPECT_NE(cut.body.find("The JSON isn't valid"), std::string::npos) << cut.body.substr(0, 200);
}

// Every route that reads a JSON body builds its tree within the bounds: one value past them is
// refused with the limit named, whatever the route would make of the body.
TEST(Frame, JSONBodiesAreParsedWithinTheirBounds) {
  Fixture f;
  // The object, its list and 99,999 zeros: one value past the bound.
  std::string zeros = "{\"widgets\":[0";
  for (size_t i = 3; i <= Server::kMaxBodyValues; ++i) zeros += ",0";
  zeros += "]}";
  const std::string deep = "{\"a\":" + std::string(250, '[') + std::string(250, ']') + "}";
  const std::string tooMany = "the JSON holds more than 100000 values";
  const std::string tooDeep = "the JSON nests more than 200 levels deep";
  struct Case {
    std::string path;
    const std::string& body;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"/api/values", zeros, 413, tooMany},
      {"/api/values", deep, 400, tooDeep},
      {"/api/scenes", zeros, 413, tooMany},
      {"/api/show", zeros, 413, tooMany},
      {"/api/notify", zeros, 413, tooMany},
      {"/api/settings", zeros, 413, tooMany},
      {"/api/bindings", zeros, 413, tooMany},
      {"/api/scenes/check", zeros, 200, tooMany},  // answered as a problem of the screen
  };
  for (const auto& c : cases) {
    auto r = f.Post(c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_NE(r.body.find(c.error), std::string::npos) << c.path << ": " << r.body.substr(0, 300);
  }
  // One value fewer is read as usual.
  zeros.erase(zeros.size() - 4, 2);
  ASSERT_EQ(zeros.substr(zeros.size() - 5), "0,0]}");
  EXPECT_EQ(f.Post("/api/scenes/check", zeros).body.find(tooMany), std::string::npos);
}

TEST(Frame, HTTPStatusOfErrors) {
  Route r{"GET", "/x", Access::Open, [](const Request&, Response&) -> base::Result<Reply> {
            return base::Fail(base::Error::Wrap("while asking", httpErr(404, "unknown action")));
          }};
  Router router({r});
  auto m = router.Find("GET", "/x");
  ASSERT_NE(m.route, nullptr);
  Response res;
  auto out = m.route->handler(Request{}, res);
  ASSERT_FALSE(out);
  EXPECT_EQ(statusOf(out.error()), 404);
  EXPECT_EQ(statusOf(base::Error("plain")), 400);
}

TEST(Static, WebFilesWithTheirHeaders) {
  Fixture f;
  f.Start();
  const std::string csp =
      "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
      "connect-src 'self'; frame-ancestors 'none'";
  auto root = Call(f.port, "GET", "/");
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.body, "<!doctype html><title>Studio</title>");
  EXPECT_EQ(root.headers["cache-control"], "no-cache");
  EXPECT_EQ(root.headers["x-content-type-options"], "nosniff");
  EXPECT_EQ(root.headers["content-security-policy"], csp);
  EXPECT_EQ(root.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(root.headers["x-frame-options"], "DENY");
  EXPECT_EQ(root.headers["referrer-policy"], "no-referrer");

  auto js = Call(f.port, "GET", "/js/app.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.headers.count("cache-control"), 0u);
  EXPECT_EQ(js.headers["content-security-policy"], csp);

  for (std::string path :
       {"/missing.html", "/js/%2e%2e/index.html", "/%2e/index.html", "/js/", "/index.html%00"}) {
    auto r = Call(f.port, "GET", path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "404 page not found\n") << path;
    EXPECT_EQ(r.headers["content-security-policy"], csp) << path;
  }
  EXPECT_EQ(Call(f.port, "GET", "/missing.html").headers["cache-control"], "no-cache");
}

// Holds a listening socket on 127.0.0.1:port; false when the port is taken.
int listenOn(int port, bool reuseport) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  if (reuseport) setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof(yes));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(Listen, TwentyTakenPortsAndASecondServer) {
  // Find 21 free ports in a row, take the first 20 (with SO_REUSEPORT, as a careless server
  // would) and let Listen try them.
  std::vector<int> held;
  int start = 0;
  for (int base = 41000; base < 60000 && start == 0; base += 37) {
    held.clear();
    bool all = true;
    for (int i = 0; i < 20 && all; ++i) {
      int fd = listenOn(base + i, true);
      if (fd < 0) all = false;
      held.push_back(fd);
    }
    if (all) {
      start = base;
    } else {
      for (int fd : held) {
        if (fd >= 0) close(fd);
      }
    }
  }
  ASSERT_NE(start, 0);
  {
    Fixture f({.engine = false});
    auto p = f.server->Listen(start);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().What(), "listen tcp 127.0.0.1:" + std::to_string(start + 19) +
                                    ": bind: address already in use");
  }
  for (int fd : held) close(fd);

  // A second server on the first one's port moves on to the next.
  Fixture a({.engine = false});
  a.Start();
  Fixture b({.engine = false});
  auto p = b.server->Listen(a.port);
  ASSERT_TRUE(p);
  EXPECT_NE(*p, a.port);
  // And a careless SO_REUSEPORT socket cannot share the first server's port either.
  EXPECT_EQ(listenOn(a.port, true), -1);
}

TEST(Pool, IdleConnectionsStreamsAndSlowHandlersLeaveRoom) {
  // The engine does not run, so activation waits in its handler.
  Fixture f({.engine = true, .runEngine = false});
  f.Start();
  std::vector<std::unique_ptr<RawConn>> idle;
  for (int i = 0; i < 20; ++i) {
    auto c = std::make_unique<RawConn>(f.port);
    ASSERT_TRUE(c->Send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    ASSERT_TRUE(c->ReadUntil("</title>"));
    idle.push_back(std::move(c));  // kept open: keep-alive
  }
  std::vector<std::unique_ptr<RawConn>> streams;
  for (int i = 0; i < 2; ++i) {
    auto c = std::make_unique<RawConn>(f.port);
    ASSERT_TRUE(c->Send(std::string("GET /api/events?token=") + kToken +
                        " HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    ASSERT_TRUE(c->ReadUntil("event: hello"));
    streams.push_back(std::move(c));
  }
  std::vector<std::unique_ptr<RawConn>> slow;
  for (int i = 0; i < 10; ++i) {
    auto c = std::make_unique<RawConn>(f.port);
    ASSERT_TRUE(c->Send(std::string("POST /api/scenes/s") + std::to_string(i) +
                        "/activate HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n"
                        "X-Vantorel-Token: " +
                        kToken + "\r\n\r\n"));
    slow.push_back(std::move(c));
  }
  // Every slow handler waits on the engine's clock.
  ASSERT_TRUE(f.engineClock.WaitForSleepers(10));

  auto r = f.Get("/api/state");
  EXPECT_EQ(r.status, 200);

  // Let the slow handlers give up ("display engine is busy").
  f.engineClock.Advance(std::chrono::seconds(31));
  for (auto& c : slow) {
    EXPECT_TRUE(c->ReadUntil("display engine is busy"));
  }
}

}  // namespace
}  // namespace vantorel::api
