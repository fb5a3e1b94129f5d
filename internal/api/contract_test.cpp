// The whole route index: every route the API answers, with its method, how it is guarded and
// what it answers while the service it needs is absent.
#include <gtest/gtest.h>

#include <set>

#include "api/testing/client.h"
#include "api/testing/fixture.h"

namespace vantorel::api {
namespace {

using testing::Call;
using testing::Fixture;

// A request path for a pattern: each {name} becomes a plain segment.
std::string concrete(std::string pattern) {
  for (size_t at = pattern.find('{'); at != std::string::npos; at = pattern.find('{')) {
    size_t end = pattern.find('}', at);
    pattern.replace(at, end - at + 1, "x1");
  }
  return pattern;
}

TEST(RouteIndex, EveryRouteWithItsMethodAndGuard) {
  const auto index = RouteIndex();
  ASSERT_EQ(index.size(), 97u);
  Fixture f({.engine = false});
  f.Start();

  std::vector<std::string> registered;
  for (const auto& r : f.server->routes()) registered.push_back(r.method + " " + r.pattern);
  // The fallback serves GET /: it is no table row.
  registered.push_back("GET /");
  std::vector<std::string> expected;
  for (const auto& row : index) {
    expected.push_back(std::string(row.method) + " " + std::string(row.pattern));
  }
  // Every row has its handler, in index order, and no handler is outside the index.
  EXPECT_EQ(registered, expected);
  EXPECT_EQ(std::set<std::string>(expected.begin(), expected.end()).size(), expected.size());

  for (const auto& row : index) {
    const std::string method(row.method);
    const std::string route = method + " " + std::string(row.pattern);
    std::string path = concrete(std::string(row.pattern));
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

TEST(RouteIndex, ARouteWhoseServiceIsAbsentAnswersItsText) {
  // The fixture runs without the display engine and the services of the desk and agents.
  Fixture f({.engine = false});
  f.Start();
  size_t checked = 0;
  for (const auto& row : RouteIndex()) {
    if (row.needs == Service::None || f.server->has(row.needs)) continue;
    const std::string method(row.method);
    const std::string path = concrete(std::string(row.pattern));
    // Even a valid-looking body gets the service's text, before anything is read.
    auto r = Call(f.port, method, path, {f.Auth()}, "{}");
    EXPECT_EQ(r.status, 400) << method << " " << path;
    EXPECT_EQ(r.body, "{\"error\":\"" + std::string(absentText(row.needs)) + "\"}\n")
        << method << " " << path;
    ++checked;
  }
  EXPECT_GT(checked, 10u);
}

}  // namespace
}  // namespace vantorel::api
