// The whole route index: every route the API answers, with its method and how it is guarded.
// Routes still to come sit in the pending list; each one that lands moves out of it.
#include <gtest/gtest.h>

#include <set>

#include "api/testing/client.h"
#include "api/testing/fixture.h"

namespace vantorel::api {
namespace {

using testing::Call;
using testing::Fixture;

struct IndexRow {
  const char* route;  // "METHOD /path"
  Access access;
};

// In registration order.
const IndexRow kIndex[] = {
    {"GET /api/state", Access::J},
    {"GET /api/values", Access::J},
    {"POST /api/values", Access::J},
    {"DELETE /api/values/{key}", Access::J},
    {"GET /api/scenes", Access::J},
    {"GET /api/scenes/{id}", Access::J},
    {"POST /api/scenes", Access::J},
    {"DELETE /api/scenes/{id}", Access::J},
    {"POST /api/scenes/{id}/activate", Access::J},
    {"POST /api/scenes/{id}/duplicate", Access::J},
    {"GET /api/templates", Access::J},
    {"POST /api/preview", Access::J},
    {"POST /api/show", Access::J},
    {"POST /api/mode", Access::J},
    {"POST /api/notify", Access::J},
    {"POST /api/display", Access::J},
    {"POST /api/takeback", Access::J},
    {"GET /api/images", Access::J},
    {"POST /api/images", Access::J},
    {"DELETE /api/images/{name}", Access::J},
    {"GET /api/images/{name}", Access::Own},
    {"GET /api/plugins", Access::J},
    {"POST /api/plugins/rescan", Access::J},
    {"POST /api/plugins/{id}/{action}", Access::J},
    {"POST /api/open", Access::J},
    {"GET /api/device", Access::J},
    {"GET /api/device/log", Access::J},
    {"GET /api/ports", Access::J},
    {"POST /api/device/{action}", Access::J},
    {"GET /api/settings", Access::J},
    {"POST /api/settings", Access::J},
    {"GET /api/weather/search", Access::J},
    {"POST /api/media/{cmd}", Access::J},
    {"GET /api/media/art", Access::Own},
    {"GET /api/activity", Access::J},
    {"POST /api/quit", Access::J},
    {"POST /api/show-window", Access::J},
    {"GET /api/background", Access::J},
    {"GET /api/background/{name}/png", Access::Own},
    {"POST /api/background/{name}", Access::J},
    {"POST /api/background/{name}/restore", Access::J},
    {"POST /api/pad/restart", Access::J},
    {"GET /api/pet/picture", Access::Own},
    {"GET /api/rotation", Access::J},
    {"POST /api/rotation", Access::J},
    {"POST /api/rotation/step", Access::J},
    {"POST /api/rotation/show", Access::J},
    {"GET /api/bindings", Access::J},
    {"POST /api/bindings", Access::J},
    {"POST /api/learn", Access::J},
    {"POST /api/learn/cancel", Access::J},
    {"POST /api/action", Access::J},
    {"POST /api/card", Access::J},
    {"POST /api/leds", Access::J},
    {"POST /api/ai/hook", Access::J},
    {"POST /api/ai/statusline", Access::J},
    {"POST /api/ai/status", Access::J},
    {"GET /api/ai", Access::J},
    {"GET /api/timer", Access::J},
    {"POST /api/timer", Access::J},
    {"GET /api/pet", Access::J},
    {"POST /api/pet", Access::J},
    {"GET /api/saver", Access::J},
    {"POST /api/saver", Access::J},
    {"GET /api/office", Access::J},
    {"POST /api/office", Access::J},
    {"GET /api/notes", Access::J},
    {"POST /api/notes", Access::J},
    {"DELETE /api/notes/{id}", Access::J},
    {"POST /api/notes/{id}/toggle", Access::J},
    {"POST /api/notes/settings", Access::J},
    {"POST /api/ai/install", Access::J},
    {"POST /api/ai/settings", Access::J},
    {"GET /api/mcp/status", Access::J},
    {"GET /api/messages", Access::J},
    {"POST /api/messages/settings", Access::J},
    {"POST /api/messages/clear", Access::J},
    {"POST /api/messages/test", Access::J},
    {"GET /api/email", Access::J},
    {"POST /api/email", Access::J},
    {"POST /api/email/test", Access::J},
    {"GET /api/frames/{name}", Access::Own},
    {"POST /api/graphic/preview", Access::Own},
    {"GET /api/gfx/meta", Access::J},
    {"GET /api/drive", Access::J},
    {"POST /api/drive/cleanup", Access::J},
    {"POST /api/lab/{test}", Access::J},
    {"GET /api/studio-log", Access::J},
    {"GET /api/studio-log/download", Access::Own},
    {"POST /api/scenes/check", Access::J},
    {"GET /api/scenes/{id}/check", Access::J},
    {"GET /api/pad/health", Access::J},
    {"GET /api/incidents", Access::J},
    {"GET /api/guide", Access::J},
    {"GET /guide", Access::Open},
    {"GET /api/events", Access::Own},
    {"GET /", Access::Open},
};

// Not registered yet.
const std::set<std::string> kPending = {};

// A request path for a pattern: each {name} becomes a plain segment.
std::string concrete(std::string pattern) {
  for (size_t at = pattern.find('{'); at != std::string::npos; at = pattern.find('{')) {
    size_t end = pattern.find('}', at);
    pattern.replace(at, end - at + 1, "x1");
  }
  return pattern;
}

TEST(RouteIndex, EveryRouteWithItsMethodAndGuard) {
  ASSERT_EQ(std::size(kIndex), 97u);
  Fixture f({.engine = false});
  f.Start();

  std::vector<std::string> registered;
  for (const auto& r : f.server->routes()) registered.push_back(r.method + " " + r.pattern);
  // The fallback serves GET /: it is no table row.
  registered.push_back("GET /");

  std::vector<std::string> expected;
  std::set<std::string> indexed;
  for (const auto& row : kIndex) {
    indexed.insert(row.route);
    if (!kPending.count(row.route)) expected.push_back(row.route);
  }
  for (const auto& p : kPending) EXPECT_TRUE(indexed.count(p)) << "pending but not indexed: " << p;
  // Registered in index order, and nothing outside the index.
  EXPECT_EQ(registered, expected);

  for (const auto& row : kIndex) {
    if (kPending.count(row.route)) continue;
    std::string route = row.route;
    std::string method = route.substr(0, route.find(' '));
    std::string path = concrete(route.substr(route.find(' ') + 1));
    auto r = method == "GET" ? Call(f.port, method, path) : Call(f.port, method, path, {}, "");
    switch (row.access) {
      case Access::J:
        EXPECT_EQ(r.status, 401) << route;
        EXPECT_EQ(r.headers["content-type"], "application/json; charset=utf-8") << route;
        break;
      case Access::Own:
        EXPECT_EQ(r.status, 401) << route;
        EXPECT_EQ(r.body, "unauthorized\n") << route;
        break;
      case Access::Open:
        EXPECT_NE(r.status, 401) << route;
        EXPECT_NE(r.status, 405) << route;
        break;
    }
    // Another method on the same path is not this route.
    auto other = Call(f.port, method == "GET" ? "PUT" : "PATCH", path, {}, "");
    EXPECT_EQ(other.status, 405) << route;
  }
}

}  // namespace
}  // namespace vantorel::api
