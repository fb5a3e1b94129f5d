// The screen-building guide: both routes over HTTP, and its text against the checker it explains.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "api/api.h"
#include "api/testing/fixture.h"
#include "display/check/check.h"
#include "display/check/fields.h"
#include "display/engine/state.h"
#include "display/scene.h"

namespace vantorel::api {
namespace {

using testing::Fixture;

TEST(Guide, BothRoutesServeTheSameText) {
  Fixture f({.engine = false});
  const std::string guide(screenGuide());
  ASSERT_FALSE(guide.empty());

  struct row {
    std::string path;
    bool token;
    int status;
    std::string type;
    bool isGuide;
  };
  const row rows[] = {
      {"/api/guide", true, 200, "text/markdown; charset=utf-8", true},
      {"/api/guide", false, 401, "application/json; charset=utf-8", false},
      {"/guide", false, 200, "text/plain; charset=utf-8", true},
      {"/guide", true, 200, "text/plain; charset=utf-8", true},
  };
  for (const auto& c : rows) {
    auto r = c.token ? f.Get(c.path) : f.Dispatch("GET", c.path);
    EXPECT_EQ(r.status, c.status) << c.path << " token " << c.token;
    EXPECT_EQ(r.headers["content-type"], c.type) << c.path << " token " << c.token;
    if (c.isGuide) {
      // Served unchanged: the wrapper adds nothing around it.
      EXPECT_EQ(r.body, guide) << c.path;
    } else {
      EXPECT_NE(r.body.find("missing or wrong API token"), std::string::npos) << r.body;
    }
  }
}

TEST(Guide, TitleAndEightNumberedSections) {
  const std::string guide(screenGuide());
  EXPECT_EQ(guide.rfind("# Building screens for the Vantorel pad (guide for people and AIs)\n", 0),
            0u);
  size_t at = 0;
  for (int n = 1; n <= 8; ++n) {
    const std::string head = "\n## " + std::to_string(n) + ". ";
    size_t next = guide.find(head, at);
    ASSERT_NE(next, std::string::npos) << "section " << n;
    at = next + 1;
  }
  EXPECT_EQ(guide.find("\n## 9. "), std::string::npos);
  EXPECT_GT(guide.size(), 12000u);
  EXPECT_LT(guide.size(), 17000u);
}

// The section between "## n." and the next heading of that level.
std::string section(const std::string& guide, int n) {
  const std::string head = "\n## " + std::to_string(n) + ". ";
  size_t from = guide.find(head);
  if (from == std::string::npos) return "";
  size_t to = guide.find("\n## ", from + 1);
  return guide.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

TEST(Guide, ExplainsEveryCheckerCodeWithItsLevel) {
  const std::string codes = section(std::string(screenGuide()), 6);
  ASSERT_FALSE(codes.empty());
  auto table = display::problemCodes();
  ASSERT_FALSE(table.empty());
  // The codes of the checker's table, and the one the check route adds for bodies that are no
  // screen.
  std::vector<std::pair<std::string, std::string>> want;
  for (const auto& c : table) want.emplace_back(std::string(c.Code), std::string(c.Level));
  want.emplace_back("bad_json", "error");
  EXPECT_NE(std::find_if(want.begin(), want.end(),
                         [](const auto& c) { return c.first == "unknown_field"; }),
            want.end());
  for (const auto& [code, level] : want) {
    const std::string rowStart = "| `" + code + "` | " + level + " | ";
    EXPECT_NE(codes.find(rowStart), std::string::npos)
        << "no row for " << code << " (" << level << ")";
  }
  // And no row for a code the checker doesn't have.
  size_t rows = 0;
  for (size_t at = codes.find("\n| `"); at != std::string::npos; at = codes.find("\n| `", at + 1))
    ++rows;
  EXPECT_EQ(rows, want.size());
}

// Every cause the engine can give an incident, and only those, has a row in the crash reports.
TEST(Guide, ExplainsEveryIncidentCause) {
  const std::string reports = section(std::string(screenGuide()), 7);
  ASSERT_FALSE(reports.empty());
  std::set<std::string> explained;
  for (size_t at = reports.find("\n| `"); at != std::string::npos;
       at = reports.find("\n| `", at + 1)) {
    const size_t from = at + 4;
    explained.insert(reports.substr(from, reports.find('`', from) - from));
  }

  // Every fact the rules read, on both sides of its limit, in every combination.
  std::set<std::string> given;
  const base::WallTime at(std::chrono::seconds(1'700'000'000));
  for (int bits = 0; bits < (1 << 9); ++bits) {
    auto on = [&](int n) { return (bits >> n & 1) != 0; };
    display::dropFacts f;
    f.at = at;
    f.copying = on(0) ? "a picture" : "";
    f.biggestPx = on(1) ? 19'601 : 19'600;
    f.totalPx = on(2) ? 32'001 : 32'000;
    f.bigCover = on(3);
    f.bigGraph = on(4);
    f.canvas = on(5);
    f.panels = on(6) ? 81 : 80;
    f.pictures = on(7) ? 1 : 0;
    const auto gone = on(8) ? std::chrono::seconds(61) : std::chrono::seconds(60);
    given.insert(display::explain(f, at + gone).Cause);
  }
  EXPECT_EQ(explained, given);
}

// The example a reader copies first must check clean with the values Studio always has.
TEST(Guide, ExampleScreenChecksClean) {
  const std::string guide(screenGuide());
  const std::string open = "```json\n";
  size_t from = guide.find(open);
  ASSERT_NE(from, std::string::npos);
  from += open.size();
  size_t to = guide.find("```", from);
  ASSERT_NE(to, std::string::npos);
  const std::string body = guide.substr(from, to - from);

  auto scene = display::ParseScene(body);
  ASSERT_TRUE(scene) << scene.error().What();
  display::CheckEnv env;
  env.Known = [](std::string_view) { return false; };  // only the built-in screens' keys count
  env.CurrentKeys = [] { return std::vector<std::string>{}; };
  auto problems = display::Check(*scene, env);
  for (const auto& p : display::UnknownFields(body)) problems.push_back(p);
  for (const auto& p : problems) {
    EXPECT_EQ(p.Level, "tip") << p.Code << ": " << p.Message;
  }
  EXPECT_GE(scene->Widgets.size(), 4u);
}

}  // namespace
}  // namespace vantorel::api
