// GET /api/pad/health through the server: the real pad link (idle, or a fake pad on a
// pseudo-terminal with and without its drive), the running engine and the scene store.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "api/testing/fixture.h"
#include "api/testing/json.h"
#include "base/json.h"
#include "display/testing/engine_peer.h"
#include "testutil/eventually.h"
#include "testutil/fake_pad.h"
#include "testutil/temp_dir.h"

namespace vantorel::api {
namespace {

using testing::Fixture;
namespace json = base::json;
using display::EnginePeer;

// A 200 answer's JSON.
json::Value parse(const testing::HTTPReply& r) {
  // The status check does not stop the test, so a reply other than 200 is still parsed and the
  // lookups that follow report what actually came back.
  EXPECT_EQ(r.status, 200) << r.body;
  return testing::parse(r.body);
}

// A null list gives an empty vector, so a reply without the advice key compares equal to a row
// that expects no advice; each element must be a JSON string.
std::vector<std::string> texts(const json::Value* list) {
  std::vector<std::string> out;
  if (list == nullptr) return out;
  for (const auto& t : list->AsArray()) out.push_back(t.AsString());
  return out;
}

// The advice texts are compared word for word against the reply, so any change to the route's
// wording must be made here too.
const std::string kNotConnected =
    "The pad isn't connected: plug it in, or press Reconnect in Studio (POST "
    "/api/device/reconnect). If another program has the pad's serial port open (a serial "
    "terminal?), close it.";
const std::string kNoDrive =
    "Studio can't find the pad's USB drive, so pictures can't be copied: screens show as text "
    "until it's found.";
// For n = 3 this gives "The pad went away 3 times in the last hour: see incidents for the likely
// cause.", the line the rows with three or more drops expect.
std::string wentAway(int n) {
  return "The pad went away " + std::to_string(n) +
         " times in the last hour: see incidents for the likely cause.";
}

// Searching starts no fake pad and sets no port; NoDrive connects a fake pad with no drive path;
// WithDrive also hands the link the drive folder.
enum class Pad { Searching, NoDrive, WithDrive };

// The server and, unless the pad is searching, a fake pad the link is connected to.
struct healthWorld {
  // Declared before pad and f, so these folders outlive the fake pad and the fixture, which are
  // destroyed first in reverse order.
  testutil::TempDir dev, drive;
  std::unique_ptr<testutil::FakePad> pad;
  std::unique_ptr<Fixture> f;

  explicit healthWorld(Pad p) {
    Fixture::Options o;
    if (p != Pad::Searching) {
      pad = std::make_unique<testutil::FakePad>(dev.path());
      o.padPort = pad->Path();
      if (p == Pad::WithDrive) o.padDrive = drive.path();
      // The drive finder always answers empty, so a drive comes only from padDrive, and NoDrive
      // really has none.
      o.padFindDrive = [](const std::string&) { return std::string(); };
    }
    f = std::make_unique<Fixture>(o);
    if (pad) {
      // The link is started only when a fake pad exists; it is polled every 5 ms for up to 10 s
      // until it reports connected.
      f->RunLink();
      EXPECT_TRUE(testutil::Eventually([&] { return f->link->Connected(); },
                                       std::chrono::seconds(10), std::chrono::milliseconds(5)));
    }
  }
};

TEST(PadHealth, AdviceInItsOrder) {
  struct row {
    const char* name;
    Pad pad;
    std::vector<int64_t> dropsAgo;  // seconds before the server clock's now
    int64_t lastHour;
    std::vector<std::string> advice;  // empty: the key is left out
  };
  // The rows show the window and the threshold: {3600, 20, 10} counts 3 because exactly one hour
  // still counts, {3601, 20, 10} counts 2, and {4000, 3600, 2, 1} counts 3. Two drops give no
  // went-away line while three do, and that line always comes after the connection or drive line.
  const row rows[] = {
      {"searching", Pad::Searching, {}, 0, {kNotConnected}},
      // Not connected hides the drive line; an entry exactly one hour old still counts.
      {"searching, three drops", Pad::Searching, {3600, 20, 10}, 3, {kNotConnected, wentAway(3)}},
      {"no drive, two drops", Pad::NoDrive, {3601, 20, 10}, 2, {kNoDrive}},
      {"no drive, four drops", Pad::NoDrive, {8, 7, 6, 5}, 4, {kNoDrive, wentAway(4)}},
      {"healthy", Pad::WithDrive, {}, 0, {}},
      {"healthy, three drops", Pad::WithDrive, {4000, 3600, 2, 1}, 3, {wentAway(3)}},
  };
  for (const auto& c : rows) {
    // A fresh server and pad for every row, so drops and settings from one row cannot leak into
    // the next.
    healthWorld w(c.pad);
    Fixture& f = *w.f;
    // Drops are stored as whole epoch seconds on the fixture's clock, so "now" is taken from that
    // clock and not from the wall.
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(f.clock.Now().time_since_epoch()).count();
    // The drop times go straight into the engine's status, bypassing the link, so the route's
    // counting is tested alone.
    EnginePeer::updateStatus(*f.engine, [&](display::Status& s) {
      for (int64_t ago : c.dropsAgo) s.PadDrops.push_back(now - ago);
    });

    auto h = parse(f.Get("/api/pad/health"));
    ASSERT_TRUE(h.IsObject()) << c.name;
    EXPECT_EQ(h.Find("drops_last_hour")->AsInt(), c.lastHour) << c.name;
    EXPECT_EQ(texts(h.Find("advice")), c.advice) << c.name;
    // When there is no advice, the key is left out of the reply rather than sent as an empty
    // array.
    EXPECT_EQ(h.Find("advice") != nullptr, !c.advice.empty()) << c.name;

    const bool connected = c.pad != Pad::Searching;
    EXPECT_EQ(h.Find("connected")->AsBool(), connected) << c.name;
    EXPECT_EQ(h.Find("status")->AsString(), connected ? "connected" : "searching") << c.name;
    // The drive is the empty string unless the pad was given one, even when the pad is connected.
    EXPECT_EQ(h.Find("drive")->AsString(), c.pad == Pad::WithDrive ? w.drive.path() : "") << c.name;
    if (connected) {
      // The port is checked against what the link itself reports, not against the fake pad's path.
      EXPECT_EQ(h.Find("port")->AsString(), f.link->Info().Port) << c.name;
      EXPECT_EQ(h.Find("firmware")->AsInt(), 41) << c.name;
    }
    EXPECT_EQ(h.Find("version")->AsString(), "1.0.2") << c.name;
    // Drops alone do not make incidents: every row has an empty incident list.
    EXPECT_EQ(h.Find("incidents")->AsArray().size(), 0u) << c.name;
  }
}

TEST(PadHealth, KeysInOrderAndPictureReasons) {
  Fixture f;
  // The default fixture has no pad, so advice is present and the list ends with it; check is
  // missing because no scene is showing.
  const std::vector<std::string> keys = {
      "connected",   "status",          "port",      "model",   "firmware",  "drive",
      "deviceError", "warning",         "mode",      "showing", "preparing", "lastError",
      "pictures",    "drops_last_hour", "incidents", "version", "advice"};

  struct row {
    const char* name;
    std::string pictures, offWhy, cleanupWhy, coversWhy;
    std::string mode;
    std::optional<std::string> why;
  };
  // Pictures "" is reported as mode "on". The reasons are joined with single spaces in the order
  // off, clean-up, covers, and empty ones are skipped. They show even in mode "on", and why is
  // left out when all three are empty.
  const row rows[] = {
      {"defaults", "", "", "", "", "on", std::nullopt},
      {"all three", "small", "A.", "B.", "C.", "small", "A. B. C."},
      {"clean-up only", "", "", "B.", "", "on", "B."},
      {"off and covers", "off", "A.", "", "C.", "off", "A. C."},
  };
  for (const auto& c : rows) {
    // Every row sets all four fields, so nothing from an earlier row is carried into the next one.
    display::Settings s = f.engine->Settings();
    s.Pictures = c.pictures;
    s.PicturesOffWhy = c.offWhy;
    s.CleanupWhy = c.cleanupWhy;
    s.CoversWhy = c.coversWhy;
    f.engine->SetSettings(s);

    auto h = parse(f.Get("/api/pad/health"));
    std::vector<std::string> got;
    // The object's keys are read in the order the reply wrote them, so this checks the key order
    // and not just the set of keys.
    for (const auto& [k, v] : h.AsObject()) got.push_back(k);
    EXPECT_EQ(got, keys) << c.name;
    const json::Value* p = h.Find("pictures");
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(p->Find("mode")->AsString(), c.mode) << c.name;
    if (c.why) {
      ASSERT_NE(p->Find("why"), nullptr) << c.name;
      EXPECT_EQ(p->Find("why")->AsString(), *c.why) << c.name;
    } else {
      EXPECT_EQ(p->Find("why"), nullptr) << c.name;
    }
  }

  // Without an engine or a pad link the report still answers.
  Fixture bare({.engine = false});
  // Without an engine, the top-level mode is empty, but the pictures mode still reports the
  // default "on".
  auto h = parse(bare.Get("/api/pad/health"));
  EXPECT_EQ(h.Find("mode")->AsString(), "");
  EXPECT_EQ(h.Find("pictures")->Find("mode")->AsString(), "on");
  EXPECT_EQ(h.Find("incidents")->AsArray().size(), 0u);
  EXPECT_EQ(texts(h.Find("advice")), std::vector<std::string>{kNotConnected});
}

TEST(PadHealth, TheNewestTenIncidentsOldestFirst) {
  Fixture f;
  const display::Settings s = f.engine->Settings();
  display::dropFacts facts;
  facts.name = "Desk";
  // Twelve incidents one second apart, at 1'700'000'000 to 1'700'000'011; the newest ten start at
  // 1'700'000'002, so item i is at 1'700'000'002 + i.
  for (int i = 0; i < 12; ++i) {
    facts.at = base::WallTime(std::chrono::seconds(1'700'000'000 + i));
    // The same settings are passed as both arguments, so the incidents differ only in time.
    EnginePeer::recordIncident(*f.engine, facts, s, s);
  }
  auto h = parse(f.Get("/api/pad/health"));
  const auto& list = h.Find("incidents")->AsArray();
  ASSERT_EQ(list.size(), 10u);
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].Find("at")->AsInt(), 1'700'000'002 + int64_t(i));
    for (const char* key : {"cause", "summary", "fix"}) {
      ASSERT_NE(list[i].Find(key), nullptr) << key;
      EXPECT_FALSE(list[i].Find(key)->AsString().empty()) << key;
    }
  }
  // The health report trims the list to ten, but the incidents route still returns all twelve.
  EXPECT_EQ(parse(f.Get("/api/incidents")).AsArray().size(), 12u);
}

TEST(PadHealth, CheckOnlyWhileALoadableSceneShows) {
  Fixture f;
  auto saved = f.Post(
      "/api/scenes",
      R"({"id":"desk","name":"Desk","layout":"grid","widgets":[{"type":"text","text":"{cpu.load}"}]})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  // The scene's own check route gives the reply that the health report's check must equal, byte
  // for byte.
  const json::Value stored = parse(f.Get("/api/scenes/desk/check"));
  // Let a notification cover the scene.
  display::Settings set = f.engine->Settings();
  set.Sticky = false;
  f.engine->SetSettings(set);

  struct step {
    const char* name;
    std::function<void()> act;
    std::string mode;
    std::string showing;
    bool check;
  };
  // The steps run in order and each builds on the state left by the one before.
  const step steps[] = {
      {"nothing shown", [] {}, "idle", "", false},
      {"the scene", [&] { ASSERT_EQ(f.Post("/api/scenes/desk/activate", "").status, 200); },
       "scene", "Desk", true},
      {"a notification over it",
       [&] {
         // A long duration keeps the message up when the health report is read just after.
         auto r = f.Post("/api/notify", R"({"text":"Tea","seconds":600})");
         ASSERT_EQ(r.status, 200) << r.body;
       },
       // The engine's scene name stays while the message covers the scene.
       "notify", "Desk", false},
      {"the scene again", [&] { ASSERT_EQ(f.Post("/api/takeback", "").status, 200); }, "scene",
       "Desk", true},
      // Gone from the store behind the engine's back: it still shows, but can't be loaded.
      {"the scene, no longer stored", [&] { ASSERT_TRUE(f.scenes->Delete("desk")); }, "scene",
       "Desk", false},
  };
  for (const auto& s : steps) {
    // An ASSERT inside an action only returns from its lambda, so the test goes on to read the
    // health report after a failed action.
    s.act();
    auto h = parse(f.Get("/api/pad/health"));
    EXPECT_EQ(h.Find("mode")->AsString(), s.mode) << s.name;
    EXPECT_EQ(h.Find("showing")->AsString(), s.showing) << s.name;
    const json::Value* check = h.Find("check");
    // Check is present only while a scene shows that the store can still load; the mode and
    // showing name alone do not decide it.
    EXPECT_EQ(check != nullptr, s.check) << s.name;
    // The same reply the stored scene's check gives.
    if (check != nullptr) {
      EXPECT_EQ(*check, stored) << s.name;
    }
  }
}

}  // namespace
}  // namespace vantorel::api
