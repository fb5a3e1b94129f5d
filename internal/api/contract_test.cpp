// The whole route index: every route the API answers, with its method, how it is guarded and
// what it answers while the service it needs is absent. The routes and their guards are checked
// against a table kept apart from the code (tests/testdata/route_index.txt), so that a route
// whose guard changes in the index fails here.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "api/testing/client.h"
#include "api/testing/fixture.h"
#include "base/file.h"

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

struct Contract {
  std::string method;
  std::string pattern;
  std::string access;  // token, token-own or open

  bool operator==(const Contract&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Contract& c) {
  return os << c.method << " " << c.pattern << " " << c.access;
}

// The table's words for the index's guards.
std::string accessWord(Access a) {
  switch (a) {
    case Access::Token:
      return "token";
    case Access::TokenPlain:
      return "token-own";
    case Access::Open:
      return "open";
  }
  return "?";
}

std::vector<Contract> contractTable() {
  auto text = base::ReadFile(std::string(VANTOREL_SOURCE_DIR) + "/tests/testdata/route_index.txt");
  EXPECT_TRUE(text) << "route table missing";
  std::vector<Contract> rows;
  if (!text) return rows;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Contract c;
    std::string extra;
    fields >> c.method >> c.pattern >> c.access;
    EXPECT_FALSE(fields >> extra) << line;
    EXPECT_TRUE(c.access == "token" || c.access == "token-own" || c.access == "open") << line;
    rows.push_back(c);
  }
  return rows;
}

TEST(RouteIndex, EveryRouteWithItsMethodAndGuard) {
  const std::vector<Contract> table = contractTable();
  ASSERT_EQ(table.size(), 98u);
  std::vector<Contract> indexed;
  for (const auto& row : RouteIndex()) {
    indexed.push_back({std::string(row.method), std::string(row.pattern), accessWord(row.access)});
  }
  // The index holds the table's routes in its order, each with the table's guard.
  ASSERT_EQ(indexed.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(indexed[i], table[i]) << "row " << i + 1;

  Fixture f({.engine = false});
  std::vector<std::string> registered;
  for (const auto& r : f.server->routes()) registered.push_back(r.method + " " + r.pattern);
  // The fallback serves GET /: it is no table row.
  registered.push_back("GET /");
  std::vector<std::string> expected;
  for (const auto& c : table) expected.push_back(c.method + " " + c.pattern);
  // Every row has its handler, in table order, and no handler is outside the table.
  EXPECT_EQ(registered, expected);
  EXPECT_EQ(std::set<std::string>(expected.begin(), expected.end()).size(), expected.size());

  // What the server answers without a token is the table's guard.
  for (const auto& c : table) {
    const std::string route = c.method + " " + c.pattern;
    std::string path = concrete(c.pattern);
    auto r = c.method == "GET" ? f.Dispatch(c.method, path) : f.Dispatch(c.method, path, {}, "");
    if (c.access == "token") {
      EXPECT_EQ(r.status, 401) << route;
      EXPECT_EQ(r.headers["content-type"], "application/json; charset=utf-8") << route;
    } else if (c.access == "token-own") {
      EXPECT_EQ(r.status, 401) << route;
      EXPECT_EQ(r.body, "unauthorized\n") << route;
    } else {
      EXPECT_NE(r.status, 401) << route;
      EXPECT_NE(r.status, 405) << route;
    }
    // Another method on the same path is not this route.
    auto other = f.Dispatch(c.method == "GET" ? "PUT" : "PATCH", path, {}, "");
    EXPECT_EQ(other.status, 405) << route;
  }
}

TEST(RouteIndex, ARouteWhoseServiceIsAbsentAnswersItsText) {
  // The fixture runs without the display engine and the services of the desk and agents.
  Fixture f({.engine = false});
  size_t checked = 0;
  for (const auto& row : RouteIndex()) {
    if (row.needs == Service::None || f.server->has(row.needs)) continue;
    const std::string method(row.method);
    const std::string path = concrete(std::string(row.pattern));
    // Even a valid-looking body gets the service's text, before anything is read.
    auto r = f.Dispatch(method, path, {f.Auth()}, "{}");
    EXPECT_EQ(r.status, 400) << method << " " << path;
    EXPECT_EQ(r.body, "{\"error\":\"" + std::string(absentText(row.needs)) + "\"}\n")
        << method << " " << path;
    ++checked;
  }
  EXPECT_GT(checked, 10u);
}

}  // namespace
}  // namespace vantorel::api
