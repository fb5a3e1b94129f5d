// The scene check routes: a posted scene, a stored one, and bodies that are no scene.
#include <gtest/gtest.h>

#include "api/testing/fixture.h"
#include "api/testing/json.h"
#include "base/json.h"
#include "display/testing/engine_peer.h"

namespace vantorel::api {
namespace {

using testing::Fixture;
namespace json = base::json;

using testing::parse;

// Collects the "code" member of each entry in the reply's "problems" array, in reply order. It
// expects the array to be present and each entry to carry a string code.
std::vector<std::string> codes(const json::Value& reply) {
  std::vector<std::string> out;
  for (const auto& p : reply.Find("problems")->AsArray()) out.push_back(p.Find("code")->AsString());
  return out;
}

// Each row posts a body to the check route. It then checks the verdict and that every listed code
// appears, and a lone bad_json gets a fixed shape. Errors must come before other levels, and at
// the end nothing may have been stored.
TEST(Check, PostedScenes) {
  Fixture f;
  struct row {
    std::string body;
    bool ok;
    std::vector<std::string> codes;  // in reply order
    std::string message;             // of the first problem, when given
  };
  // The second row has two faults, an unknown layout and an unknown widget member, so both codes
  // must show. The last three are an empty body, cut-off JSON and a widgets member of the wrong
  // kind, and each yields bad_json.
  const row rows[] = {
      {R"({"id":"a","layout":"grid","widgets":[{"type":"text","text":"hi"}]})", true, {}, ""},
      {R"({"id":"a","layout":"spiral","widgets":[{"type":"text","text":"hi","colr":"#fff"}]})",
       false,
       {"bad_layout", "unknown_field"},
       ""},
      {"", false, {"bad_json"}, "the request has no body: send JSON"},
      {"{\"id\":", false, {"bad_json"}, ""},
      {R"({"widgets":5})", false, {"bad_json"}, ""},
  };
  for (const auto& c : rows) {
    auto r = f.Post("/api/scenes/check", c.body);
    // A body that is no scene still gets status 200; the verdict is carried in the reply's ok
    // member.
    ASSERT_EQ(r.status, 200) << c.body;
    auto v = parse(r.body);
    EXPECT_EQ(v.Find("ok")->AsBool(), c.ok) << c.body;
    auto got = codes(v);
    // Only presence is checked, so extra codes in a reply do not fail a row.
    for (const auto& want : c.codes) {
      EXPECT_NE(std::find(got.begin(), got.end(), want), got.end()) << c.body << " " << want;
    }
    if (c.codes.empty()) {
      EXPECT_EQ(v.Find("errors")->AsInt(), 0) << r.body;
    }
    // When bad_json is the only wanted code, it must also be the sole problem: level error, widget
    // -1 and the fixed hint toward the guide.
    if (c.codes == std::vector<std::string>{"bad_json"}) {
      ASSERT_EQ(got.size(), 1u);
      const auto& p = v.Find("problems")->AsArray()[0];
      EXPECT_EQ(p.Find("level")->AsString(), "error");
      EXPECT_EQ(p.Find("widget")->AsInt(), -1);
      EXPECT_EQ(p.Find("fix")->AsString(),
                "Send the screen as one JSON object (see GET /api/guide).");
      if (!c.message.empty()) {
        EXPECT_EQ(p.Find("message")->AsString(), c.message);
      }
    }
    // Errors come first.
    bool seenOther = false;
    // After the first non-error problem, every later one must also be non-error, which holds only
    // when all errors lead.
    for (const auto& p : v.Find("problems")->AsArray()) {
      if (p.Find("level")->AsString() != "error") seenOther = true;
      if (seenOther) {
        EXPECT_NE(p.Find("level")->AsString(), "error") << r.body;
      }
    }
  }
  // Nothing was saved.
  EXPECT_TRUE(f.scenes->List().empty());
}

// Checking a stored scene by id must give exactly the reply that posting its stored JSON to the
// check route gives. An unknown id is a 400.
TEST(Check, StoredScenes) {
  Fixture f;
  ASSERT_EQ(f.Post("/api/scenes",
                   R"({"id":"desk","layout":"grid","widgets":[{"type":"text","text":"hi"}]})")
                .status,
            200);
  auto r = f.Get("/api/scenes/desk/check");
  ASSERT_EQ(r.status, 200) << r.body;
  auto stored = parse(r.body);
  auto posted = parse(f.Post("/api/scenes/check", f.Get("/api/scenes/desk").body).body);
  EXPECT_EQ(stored, posted);
  EXPECT_EQ(f.Get("/api/scenes/nosuch/check").status, 400);
}

TEST(Incidents, AllKeptOldestFirst) {
  Fixture f;
  auto r = f.Get("/api/incidents");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "[]\n");

  display::dropFacts facts;
  const display::Settings s = f.engine->Settings();
  // Records twelve incidents one second apart from 1700000000 through the engine's test peer,
  // passing the same settings twice.
  for (int i = 0; i < 12; ++i) {
    facts.at = base::WallTime(std::chrono::seconds(1'700'000'000 + i));
    facts.name = "Desk";
    display::EnginePeer::recordIncident(*f.engine, facts, s, s);
  }
  r = f.Get("/api/incidents");
  ASSERT_EQ(r.status, 200);
  auto v = parse(r.body);
  // All twelve come back, the first at 1700000000 and the last at 1700000011.
  ASSERT_EQ(v.AsArray().size(), 12u);
  EXPECT_EQ(v.AsArray().front().Find("at")->AsInt(), 1'700'000'000);
  EXPECT_EQ(v.AsArray().back().Find("at")->AsInt(), 1'700'000'011);
  EXPECT_EQ(v.AsArray().back().Find("sceneName")->AsString(), "Desk");
  EXPECT_EQ(v.AsArray().back().Find("cause")->AsString(),
            "disconnected");  // years ago by the real clock

  // A fixture built without an engine still answers 200 with an empty array.
  Fixture none({.engine = false});
  r = none.Get("/api/incidents");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "[]\n");
}

}  // namespace
}  // namespace vantorel::api
