// The state, values, scenes and templates routes against the real stores and the running engine.
#include <gtest/gtest.h>

#include "api/testing/fixture.h"
#include "api/testing/json.h"
#include "base/json.h"
#include "media/hub.h"
#include "plugins/pipe.h"
#include "testutil/resident.h"

namespace vantorel::api {
namespace {

using namespace std::chrono_literals;
using testing::Fixture;
namespace json = base::json;

using testing::parse;

// Six members are sent; the blank key is skipped, so five are stored. " temp " is trimmed and
// every key without the prefix gains "custom.".
TEST(Values, PostPrefixesConvertsAndCounts) {
  Fixture f({.engine = false});
  auto r = f.Post("/api/values",
                  R"({" temp ": 21.5, "custom.flag": true, "obj": {"b": [1, "<x>"], "a": 1},)"
                  R"( "nothing": null, "  ": 5, "n": 3})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"ok\":true,\"set\":5}\n");
  auto snap = f.values.Snapshot();
  ASSERT_EQ(snap.size(), 5u);
  EXPECT_EQ(snap["custom.temp"].value, json::Value(21.5));
  EXPECT_EQ(snap["custom.flag"].value, json::Value(true));
  EXPECT_EQ(snap["custom.obj"].value, json::Value("{\"a\":1,\"b\":[1,\"<x>\"]}"));
  EXPECT_EQ(snap["custom.nothing"].value, json::Value(""));
  // The integer 3 comes back as a double.
  EXPECT_EQ(snap["custom.n"].value.type(), json::Type::Double);
  for (const auto& [k, e] : snap) EXPECT_EQ(e.source, "api") << k;

  // Two members naming one value: the later one wins, counted once.
  r = f.Post("/api/values", R"({"x": 1, "custom.x": 2})");
  EXPECT_EQ(r.body, "{\"ok\":true,\"set\":1}\n");
  EXPECT_EQ(f.values.Get("custom.x")->AsDouble(), 2);
  // The same collision in the other order, so the plain "y" member wins.
  r = f.Post("/api/values", R"({"custom.y": 1, "y": 2})");
  EXPECT_EQ(f.values.Get("custom.y")->AsDouble(), 2);

  // An empty object writes nothing.
  uint64_t version = f.values.Version();
  r = f.Post("/api/values", "{}");
  EXPECT_EQ(r.body, "{\"ok\":true,\"set\":0}\n");
  EXPECT_EQ(f.values.Version(), version);
}

using testutil::resetPeak;
using testutil::resident;

// What a request body may ask of the parser and the store: each body is answered as the table
// says, and a refused one stores nothing. The bodies of many small values are refused without
// building their tree: 16 MiB of zeros parsed whole takes about 400 MB.
TEST(Values, BodiesWithinTheirBounds) {
  // Each case starts from an empty store. Refused bodies must leave it empty.
  Fixture f({.engine = false});
  // {"k0":value,"k1":value,...}
  auto members = [](size_t n, const std::string& value) {
    std::string b = "{";
    for (size_t i = 0; i < n; ++i) b += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + value;
    return b + "}";
  };
  // {"a":[e,e,...]} of about 16 MiB.
  auto list = [](const std::string& e) {
    std::string b = "{\"a\":[" + e;
    while (b.size() + e.size() + 3 < Server::kMaxBody) b += "," + e;
    return b + "]}";
  };
  // A quoted text of exactly kMaxValue bytes, the largest one value may be.
  const std::string text64k = "\"" + std::string(Server::kMaxValue, 'x') + "\"";
  const std::string tooMany =
      "{\"error\":\"the store holds at most 1000 values from the API, plug-ins and web "
      "sources\"}\n";
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string reply;
    bool peak = false;  // the resident size is checked
  };
  // 249 letters plus the 7 bytes of "custom." make 256 bytes and are accepted; 250 make 257 and
  // are refused. The error shows the key cut to its first 40 bytes, "custom." plus 33 letters, and
  // an ellipsis. The 300 open brackets are reported by depth before the unbalanced end. 63 texts
  // of 64 KiB are stored, while 64 reach the 4 MiB bound and are refused.
  const Case cases[] = {
      {"a deep nesting", "{\"a\":" + std::string(300, '[') + "]", 400,
       "{\"error\":\"the JSON nests more than 200 levels deep\"}\n"},
      {"16 MiB of zeros", list("0"), 413,
       "{\"error\":\"the JSON holds more than 100000 values\"}\n", true},
      {"16 MiB of small objects", list("{\"b\":0}"), 413,
       "{\"error\":\"the JSON holds more than 100000 values\"}\n", true},
      {"many small objects, as many as the store holds", members(1000, "{\"x\":[1,2]}"), 200,
       "{\"ok\":true,\"set\":1000}\n"},
      {"one more than the store holds", members(1001, "1"), 400, tooMany},
      {"a 15 MiB key", "{\"" + std::string(15u << 20, 'a') + "\":1}", 400,
       "{\"error\":\"the key custom." + std::string(33, 'a') + "… is over 256 bytes\"}\n"},
      {"a key of 256 bytes", "{\"" + std::string(249, 'a') + "\":1}", 200,
       "{\"ok\":true,\"set\":1}\n"},
      {"a key of 257 bytes", "{\"" + std::string(250, 'a') + "\":1}", 400,
       "{\"error\":\"the key custom." + std::string(33, 'a') + "… is over 256 bytes\"}\n"},
      {"a value of 64 KiB", "{\"v\":" + text64k + "}", 200, "{\"ok\":true,\"set\":1}\n"},
      {"a value over 64 KiB", "{\"a\":1,\"v\":\"x" + text64k.substr(1) + "}", 400,
       "{\"error\":\"the value custom.v is over 64 KiB\"}\n"},
      {"texts filling the store's 4 MiB", members(63, text64k), 200, "{\"ok\":true,\"set\":63}\n"},
      {"texts past the store's 4 MiB", members(64, text64k), 400,
       "{\"error\":\"the store holds at most 4 MiB of values from the API, plug-ins and web "
       "sources\"}\n"},
  };
  for (const auto& c : cases) {
    f.values.DeletePrefix("");
    // When resetPeak fails, the memory check is skipped for that case.
    const bool peaks = c.peak && resetPeak();
    const size_t before = resident().now;
    auto r = f.Post("/api/values", c.body);
    const size_t peak = resident().peak;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.reply) << c.name;
    if (c.status != 200) {
      EXPECT_TRUE(f.values.Keys().empty()) << c.name;
    }
    // The request's copy of the body, and little beside it.
    if (peaks) {
      // The peak may exceed the starting size only by the body's own copy plus 32 MiB. That shows
      // the big refused bodies were never built into a tree.
      EXPECT_LT(peak, before + c.body.size() + (32u << 20)) << c.name;
    }
  }
  // With the store full, a body of new keys is refused and one rewriting a key it holds is
  // stored.
  f.values.DeletePrefix("");
  ASSERT_EQ(f.Post("/api/values", members(1000, "1")).status, 200);
  EXPECT_EQ(f.Post("/api/values", R"({"new": 1})").body, tooMany);
  EXPECT_EQ(f.Post("/api/values", R"({"k7": 2})").body, "{\"ok\":true,\"set\":1}\n");
  EXPECT_EQ(f.values.Get("custom.k7")->AsDouble(), 2);
}

// Rows come in byte order of their keys, so "custom.B" sorts before "custom.a". Only a described
// value carries a label. Deletion is allowed only under the exact lowercase "custom." prefix, and
// it takes the whole prefix.
TEST(Values, ListedSortedAndDeletedByPrefix) {
  Fixture f({.engine = false});
  EXPECT_EQ(f.Get("/api/values").body, "[]\n");
  f.values.Describe("cpu.load", "CPU", "%");
  f.values.SetMany("system", {{"cpu.load", 12.5}});
  f.values.SetMany("api",
                   {{"custom.a", 1.0}, {"custom.ab", 2.0}, {"custom.a.b", 3.0}, {"custom.B", "x"}});
  auto rows = parse(f.Get("/api/values").body);
  ASSERT_TRUE(rows.IsArray());
  std::vector<std::string> keys;
  for (const auto& row : rows.AsArray()) keys.push_back(row.Find("key")->AsString());
  EXPECT_EQ(keys, (std::vector<std::string>{"cpu.load", "custom.B", "custom.a", "custom.a.b",
                                            "custom.ab"}));
  const auto& cpu = rows.AsArray()[0].AsObject();
  std::vector<std::string> fields;
  for (const auto& m : cpu) fields.push_back(m.key);
  EXPECT_EQ(fields,
            (std::vector<std::string>{"key", "value", "source", "label", "unit", "updated"}));
  EXPECT_EQ(rows.AsArray()[1].Find("label"), nullptr);

  auto r = f.Delete("/api/values/cpu.load");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "{\"error\":\"only custom.* values can be deleted\"}\n");
  EXPECT_EQ(f.Delete("/api/values/Custom.a").status, 400);
  // Removes custom.a, custom.a.b and custom.ab, leaving custom.B.
  EXPECT_EQ(f.Delete("/api/values/custom.a").body, "{\"ok\":true}\n");
  auto left = f.values.Keys();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"cpu.load", "custom.B"}));
  // A key that matches nothing still answers ok.
  EXPECT_EQ(f.Delete("/api/values/custom.none").body, "{\"ok\":true}\n");
}

// With only the stores present, every member still appears in its order. The device reports
// searching and the media part shows a stopped track. The stored text "<hi>" is sent without
// escapes.
TEST(State, EveryPartAlsoWithAbsentServices) {
  Fixture f({.engine = false});
  f.values.SetMany("api", {{"custom.t", "<hi>"}});
  auto r = f.Get("/api/state");
  ASSERT_EQ(r.status, 200);
  auto v = parse(r.body);
  std::vector<std::string> keys;
  for (const auto& m : v.AsObject()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "device", "display", "media", "plugins",
                                            "values", "settings", "dataDir", "pipe"}));
  EXPECT_EQ(v.Find("version")->AsString(), "1.0.2");
  EXPECT_EQ(v.Find("device")->Find("status")->AsString(), "searching");
  EXPECT_EQ(v.Find("pipe")->AsString(), plugins::PipePath("qtl-macropad"));
  EXPECT_EQ(v.Find("dataDir")->AsString(), f.cfg->Dir);
  EXPECT_NE(r.body.find("\"custom.t\":\"<hi>\""), std::string::npos);
  // Absent services: a stopped track and empty plug-in lists, in their key order.
  EXPECT_NE(
      r.body.find(R"("media":{"playing":false,"active":false,"title":"","artist":"","album":"",)"
                  R"("state":"Stopped","source":"","pos":0,"dur":0,"hasArt":false,"artHash":"",)"
                  R"("artFrom":"","artPending":false,"provider":""})"),
      std::string::npos)
      << r.body;
  EXPECT_NE(r.body.find(R"("plugins":{"installed":[],"sessions":[],"pipes":{},"folder":""})"),
            std::string::npos);
  const auto& s = *v.Find("settings");
  std::vector<std::string> skeys;
  for (const auto& m : s.AsObject()) skeys.push_back(m.key);
  EXPECT_EQ(skeys, (std::vector<std::string>{
                       "openOnStart", "startWithWindows", "forceCustomDisplay", "connection",
                       "serialPort", "padProfile", "drive", "display", "weather", "httpSources",
                       "keyActions", "builtinMedia", "port", "token"}));
  // An empty connection setting is shown as "auto".
  EXPECT_EQ(s.Find("connection")->AsString(), "auto");
  EXPECT_EQ(s.Find("token")->AsString(), testing::kToken);
}

// The state keeps its encoded values and settings between requests: every change shows at once.
TEST(State, FollowsEveryChangeOfValuesAndSettings) {
  // Each request follows the store's version and the config's generation, so a cached text never
  // hides a change.
  Fixture f({.engine = false});
  auto state = [&] { return parse(f.Get("/api/state").body); };
  EXPECT_EQ(*state().Find("values"), json::Value(json::Object()));
  f.values.SetMany("api", {{"custom.a", 1.0}});
  EXPECT_EQ(state().Find("values")->Find("custom.a")->AsDouble(), 1.0);
  f.values.SetMany("api", {{"custom.a", 2.0}});
  EXPECT_EQ(state().Find("values")->Find("custom.a")->AsDouble(), 2.0);
  f.values.DeletePrefix("custom.");
  EXPECT_EQ(state().Find("values")->Find("custom.a"), nullptr);

  EXPECT_EQ(state().Find("settings")->Find("serialPort")->AsString(), "");
  ASSERT_TRUE(f.cfg->Update([](config::Config& c) { c.serialPort = "/dev/ttyACM7"; }));
  EXPECT_EQ(state().Find("settings")->Find("serialPort")->AsString(), "/dev/ttyACM7");
}

// The hub reports a playing track at 61,999 ms, then the test clock moves 2 s. The position is
// expected as 63, and the duration of 180,500 ms as 180. The state is expected capitalised.
TEST(State, MediaFromTheHub) {
  Fixture::Options o{.engine = false};
  data::Store hubValues;
  media::Hub hub(hubValues);
  o.extra.Hub = &hub;
  Fixture f(o);
  media::Track t;
  t.Title = "Song";
  t.State = "playing";
  t.Source = "Spotify.exe";
  t.DurationMs = 180'500;
  t.PositionMs = 61'999;
  t.At = f.clock.Mono();
  hub.Update("Spotify.exe", 1, nullptr, t);
  f.clock.Advance(std::chrono::seconds(2));  // the position runs on while playing
  auto v = parse(f.Get("/api/state").body);
  const auto& m = *v.Find("media");
  EXPECT_TRUE(m.Find("playing")->AsBool());
  EXPECT_TRUE(m.Find("active")->AsBool());
  EXPECT_EQ(m.Find("state")->AsString(), "Playing");
  EXPECT_EQ(m.Find("pos")->AsInt(), 63);
  EXPECT_EQ(m.Find("dur")->AsInt(), 180);
  EXPECT_EQ(m.Find("provider")->AsString(), "Spotify.exe");
  EXPECT_EQ(m.Find("source")->AsString(), media::FriendlySource("Spotify.exe"));

  // The encoded track is kept between requests: the next second and a pause still show.
  auto media = [&] { return *parse(f.Get("/api/state").body).Find("media"); };
  // One more second gives 64,999 ms, so 64. The cached media text is re-made when the whole second
  // changes.
  f.clock.Advance(std::chrono::seconds(1));
  EXPECT_EQ(media().Find("pos")->AsInt(), 64);
  t.State = "paused";
  t.PositionMs = 64'500;
  t.At = f.clock.Mono();
  hub.Update("Spotify.exe", 1, nullptr, t);
  // Paused at 64,500 ms, five seconds later the position is still expected as 64.
  f.clock.Advance(std::chrono::seconds(5));
  const auto paused = media();
  EXPECT_EQ(paused.Find("state")->AsString(), "Paused");
  EXPECT_FALSE(paused.Find("playing")->AsBool());
  EXPECT_EQ(paused.Find("pos")->AsInt(), 64);
}

// A scene with one text widget showing the time. The save test expects at least one unknown_field
// finding for it.
json::Value clockScene(const std::string& id) {
  return json::Record(
      {{"id", id},
       {"name", "Clock"},
       {"layout", "grid"},
       {"widgets", json::Array{json::Record(
                       {{"type", "text"}, {"text", "{{time.hm}}"}, {"colour", "#fff"}})}}});
}

// Covers the whole scene lifecycle. The empty store lists as null. Saving "draft" twice gives two
// distinct ten-character ids. Saving "desk" again overwrites it, so three scenes are listed. A
// duplicate gets a new id and " copy". A bad id, "..", or a missing scene each answer 400,
// including a second delete.
TEST(Scenes, SaveListGetDuplicateDelete) {
  Fixture f;
  EXPECT_EQ(f.Get("/api/scenes").body, "null\n");

  // "draft" gets a fresh id each time; the findings come along and never stop the save.
  std::set<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    auto r = f.Post("/api/scenes", json::Encode(clockScene("draft")));
    ASSERT_EQ(r.status, 200) << r.body;
    auto v = parse(r.body);
    std::string id = v.Find("id")->AsString();
    EXPECT_EQ(id.size(), 10u);
    ids.insert(id);
    const auto* problems = v.Find("problems");
    ASSERT_NE(problems, nullptr);
    ASSERT_TRUE(problems->IsArray());
    bool unknown = false;
    for (const auto& p : problems->AsArray()) {
      unknown |= p.Find("code")->AsString() == "unknown_field";
    }
    EXPECT_TRUE(unknown) << r.body;
    // The scene's keys come sorted, as a plain object.
    std::vector<std::string> keys;
    for (const auto& m : v.AsObject()) keys.push_back(m.key);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << r.body;
  }
  EXPECT_EQ(ids.size(), 2u);

  // An existing id is overwritten.
  auto named = clockScene("desk");
  auto r = f.Post("/api/scenes", json::Encode(named));
  ASSERT_EQ(r.status, 200) << r.body;
  named.AsObject().Set("name", "Clock 2");
  ASSERT_EQ(f.Post("/api/scenes", json::Encode(named)).status, 200);
  auto got = parse(f.Get("/api/scenes/desk").body);
  EXPECT_EQ(got.Find("name")->AsString(), "Clock 2");

  auto list = parse(f.Get("/api/scenes").body);
  ASSERT_TRUE(list.IsArray());
  EXPECT_EQ(list.AsArray().size(), 3u);

  auto dup = f.Post("/api/scenes/desk/duplicate", "");
  ASSERT_EQ(dup.status, 200) << dup.body;
  auto d = parse(dup.body);
  EXPECT_EQ(d.Find("name")->AsString(), "Clock 2 copy");
  EXPECT_NE(d.Find("id")->AsString(), "desk");

  // Bad ids and missing scenes.
  r = f.Get("/api/scenes/bad%20id");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "{\"error\":\"bad scene id\"}\n");
  EXPECT_EQ(f.Get("/api/scenes/%2e%2e").status, 400);
  EXPECT_EQ(f.Get("/api/scenes/nosuch").status, 400);
  EXPECT_EQ(f.Post("/api/scenes/nosuch/duplicate", "").status, 400);

  EXPECT_EQ(f.Delete("/api/scenes/desk").body, "{\"ok\":true}\n");
  EXPECT_EQ(f.Get("/api/scenes/desk").status, 400);
  EXPECT_EQ(f.Delete("/api/scenes/desk").status, 400);

  // Bodies that are no scene.
  r = f.Post("/api/scenes", "");
  EXPECT_EQ(r.body, "{\"error\":\"the request has no body: send JSON\"}\n");
  r = f.Post("/api/scenes", "{\"name\": 5}");
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("should be"), std::string::npos) << r.body;
}

// A failed activation leaves the recorded last scene empty. A successful one records the mode and
// id.
TEST(Scenes, ActivateRecordsTheLastSceneAndDeleteGoesIdle) {
  Fixture f;
  ASSERT_EQ(f.Post("/api/scenes", json::Encode(clockScene("desk"))).status, 200);
  ASSERT_EQ(f.Post("/api/scenes", json::Encode(clockScene("other"))).status, 200);

  auto r = f.Post("/api/scenes/nosuch/activate", "");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(f.cfg->Get().lastScene, "");

  r = f.Post("/api/scenes/desk/activate", "");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  EXPECT_EQ(f.engine->Status().Mode.SceneID, "desk");
  EXPECT_EQ(f.cfg->Get().lastMode, "scene");
  EXPECT_EQ(f.cfg->Get().lastScene, "desk");

  // Again: sent once more even though it shows.
  size_t before = f.pad.Count();
  ASSERT_EQ(f.Post("/api/scenes/desk/activate?again=1", "").status, 200);
  EXPECT_TRUE(f.pad.WaitFor([&](const auto& calls) { return calls.size() > before; }));

  // Deleting another scene leaves the screen; deleting the showing one leaves the pad idle.
  EXPECT_EQ(f.Delete("/api/scenes/other").status, 200);
  EXPECT_EQ(f.engine->Status().Mode.Kind, "scene");
  EXPECT_EQ(f.Delete("/api/scenes/desk").status, 200);
  EXPECT_EQ(f.engine->Status().Mode.Kind, "idle");
}

// Saving the scene that is showing makes the engine send the new widgets to the pad.
TEST(Scenes, SavingTheShowingSceneSendsItAgain) {
  Fixture f;
  auto scene = clockScene("desk");
  ASSERT_EQ(f.Post("/api/scenes", json::Encode(scene)).status, 200);
  ASSERT_EQ(f.Post("/api/scenes/desk/activate", "").status, 200);
  scene.AsObject().Set("widgets",
                       json::Array{json::Record({{"type", "text"}, {"text", "Saved again"}})});
  ASSERT_EQ(f.Post("/api/scenes", json::Encode(scene)).status, 200);
  EXPECT_TRUE(f.pad.WaitFor([](const auto& calls) {
    for (const auto& c : calls) {
      for (const auto& p : c.payloads) {
        if (p.find("Saved again") != std::string::npos) return true;
      }
    }
    return false;
  }));
}

// Eleven built-in screens are expected, each with a "template" member, the first being
// system-monitor.
TEST(Templates, TheBuiltInScreens) {
  Fixture f({.engine = false});
  auto v = parse(f.Get("/api/templates").body);
  ASSERT_TRUE(v.IsArray());
  ASSERT_EQ(v.AsArray().size(), 11u);
  std::vector<std::string> ids;
  for (const auto& s : v.AsArray()) {
    ids.push_back(s.Find("id")->AsString());
    EXPECT_NE(s.Find("template"), nullptr);
  }
  EXPECT_EQ(ids.front(), "system-monitor");
}

}  // namespace
}  // namespace vantorel::api
