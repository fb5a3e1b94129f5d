// The pad, console, port and settings routes through the server: a fake pad on a pseudo-terminal
// behind the real pad link, a settings file in a temporary folder, the running engine.
#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "api/forms.h"
#include "api/testing/fixture.h"
#include "api/testing/json.h"
#include "base/json.h"
#include "config/config.h"
#include "testutil/eventually.h"
#include "testutil/fake_pad.h"

namespace vantorel::api {
namespace {

using testing::Fixture;
namespace json = base::json;

using testing::errorOf;
using testing::parse;

// The last frame of that kind has this payload (the pad's own lock is held while this runs).
std::function<bool(const std::vector<testutil::PadFrame>&)> lastIs(std::string kind,
                                                                   std::string payload) {
  // The lambda keeps its own copies of kind and payload, so it stays valid after lastIs returns.
  // It walks from the newest frame back and judges only the first frame of that kind it meets.
  // With frames tvq "z" then tvq "c", lastIs("tvq","z") is false. With no frame of that kind it is
  // false.
  return [kind, payload](const std::vector<testutil::PadFrame>& frames) {
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
      if (it->kind == kind) return it->payload == payload;
    }
    return false;
  };
}

// Member order matters: dev is built before pad because pad takes dev.path(), and pad before f
// because the options take pad.Path(). Destruction runs the other way, so the server and link go
// before the pad and its folder.
struct padFixture {
  testutil::TempDir dev;
  testutil::FakePad pad{dev.path()};
  std::unique_ptr<Fixture> f;

  padFixture() {
    Fixture::Options o;
    o.engine = false;
    o.padPort = pad.Path();
    f = std::make_unique<Fixture>(o);
    // RunLink starts the link, and the connection comes up later. Eventually polls until
    // Connected() holds. EXPECT records a failure here without leaving the constructor.
    f->RunLink();
    EXPECT_TRUE(testutil::Eventually([&] { return f->link->Connected(); }));
  }
};

TEST(Device, ConsoleActionsReachThePad) {
  padFixture p;
  Fixture& f = *p.f;
  // The status route reports "connected" only because the constructor already waited for the link.
  EXPECT_EQ(parse(f.Get("/api/device").body).Find("status")->AsString(), "connected");

  // The test screen: the message frame with the server clock's local time in place.
  ASSERT_EQ(f.Post("/api/device/test", "").status, 200);
  // Any "cus" frame with the greeting passes, not only the latest one. WaitFor blocks until the
  // predicate holds or gives up.
  ASSERT_TRUE(p.pad.WaitFor([](const auto& frames) {
    for (const auto& fr : frames) {
      if (fr.kind == "cus" && fr.payload.find("Hello from Vantorel Studio") != std::string::npos) {
        return true;
      }
    }
    return false;
  }));
  // The expected time is rebuilt from the fixture's clock. Now() is cast to system_clock's
  // duration so to_time_t accepts it, then formatted as local time. The check holds only if the
  // server formatted the same second from that clock.
  std::time_t t = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(f.clock.Now()));
  std::tm tm{};
  localtime_r(&t, &tm);
  char hms[16];
  // Each field is zero-padded, so 9:05:07 becomes "09:05:07". sizeof hms bounds the write.
  std::snprintf(hms, sizeof hms, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  // The latest test screen is checked: the time is filled in, no raw {{time}} placeholder is left,
  // and the colour #34D399 is in the frame.
  auto cus = p.pad.FramesOf("cus");
  const std::string& payload = cus.back().payload;
  EXPECT_NE(payload.find(hms), std::string::npos) << payload;
  EXPECT_EQ(payload.find("{{time}}"), std::string::npos) << payload;
  EXPECT_NE(payload.find("#34D399"), std::string::npos) << payload;

  // Raw frames of the two kinds built here; the screen kind goes through the plug-in host.
  ASSERT_EQ(f.Post("/api/device/raw", R"({"kind":"tvq","text":"z"})").status, 200);
  // A tvq frame carries its text as the payload, here "z".
  ASSERT_TRUE(p.pad.WaitFor(lastIs("tvq", "z")));
  ASSERT_EQ(f.Post("/api/device/raw", R"({"kind":"pcs","payload":{"time":5,"cpu":{"n":"<A&B>"}}})")
                .status,
            200);
  // The pcs payload object reaches the pad as compact JSON, with <A&B> still unescaped.
  ASSERT_TRUE(p.pad.WaitFor(lastIs("pcs", R"({"time":5,"cpu":{"n":"<A&B>"}})")));
  // Restarting the pad shows up as a tvq frame with payload "c".
  ASSERT_EQ(f.Post("/api/pad/restart", "").status, 200);
  ASSERT_TRUE(p.pad.WaitFor(lastIs("tvq", "c")));

  // Each row names an action, its body, and the status and error text expected. The unknown action
  // answers 404, the others 400.
  struct row {
    std::string action, body;
    int status;
    std::string error;
  };
  const row rows[] = {
      {"raw", R"({"kind":"lol","text":"x"})", 400, "kind must be cus, pcs or tvq"},
      {"raw", R"({"kind":"cus","payload":{}})", 400, "the plug-in host is not running"},
      {"raw", "", 400, "the request has no body: send JSON"},
      {"reboot", "", 404, "unknown action"},
  };
  // The action and body are streamed into each failure message, so a failing row can be told
  // apart.
  for (const auto& c : rows) {
    auto r = f.Post("/api/device/" + c.action, c.body);
    EXPECT_EQ(r.status, c.status) << c.action << " " << c.body;
    EXPECT_EQ(errorOf(r), c.error) << c.action << " " << c.body;
  }

  // Pause closes the port until resumed.
  ASSERT_EQ(f.Post("/api/device/pause", "").status, 200);
  // Pausing takes effect asynchronously. While paused, the test screen is refused as if no pad
  // were there.
  EXPECT_TRUE(testutil::Eventually([&] { return f.link->Info().Status == "paused"; }));
  EXPECT_EQ(errorOf(f.Post("/api/device/test", "")), "pad not connected");
  ASSERT_EQ(f.Post("/api/device/resume", "").status, 200);
  EXPECT_TRUE(testutil::Eventually([&] { return f.link->Connected(); }));
  // Reconnect comes back to the connected state just as resume does.
  ASSERT_EQ(f.Post("/api/device/reconnect", "").status, 200);
  EXPECT_TRUE(testutil::Eventually([&] { return f.link->Connected(); }));

  // The log holds the traffic, oldest first.
  auto log = parse(f.Get("/api/device/log").body);
  // After the traffic above, the log is a non-empty array.
  ASSERT_TRUE(log.IsArray());
  EXPECT_FALSE(log.AsArray().empty());
}

// The fixture here has no pad port, so the pad routes answer "pad not connected". Screen frames go
// to the ForwardCus callback.
TEST(Device, ForwardedScreensPortsAndAnEmptyLog) {
  std::vector<std::pair<std::string, std::string>> forwarded;
  Fixture::Options o;
  // The callback records each payload and its source. Returning Ok lets the routes answer 200.
  o.extra.ForwardCus = [&](std::string_view payload, const std::string& source) -> base::Status {
    forwarded.emplace_back(std::string(payload), source);
    return base::Ok();
  };
  Fixture f(o);
  // An empty log is encoded as an empty array, "[]\n", not null.
  EXPECT_EQ(f.Get("/api/device/log").body, "[]\n");
  ASSERT_EQ(f.Post("/api/device/raw", R"({"kind":"cus","payload":{"cmd":"start","w":[1]}})").status,
            200);
  ASSERT_EQ(forwarded.size(), 1u);
  // The raw route forwards the payload object itself, tagged with the source "console".
  EXPECT_EQ(forwarded[0].first, R"({"cmd":"start","w":[1]})");
  EXPECT_EQ(forwarded[0].second, "console");
  // POST /api/display takes the same road under its own name, objects only.
  ASSERT_EQ(f.Post("/api/display", R"({"cmd":"stop"})").status, 200);
  ASSERT_EQ(forwarded.size(), 2u);
  EXPECT_EQ(forwarded[1].first, R"({"cmd":"stop"})");
  EXPECT_EQ(forwarded[1].second, "api");
  // An array, a string, a truncated object and an empty body all get the same error. The count
  // check below proves none of them reached the callback.
  for (const char* bad : {"[1]", "\"x\"", "{", ""}) {
    EXPECT_EQ(errorOf(f.Post("/api/display", bad)),
              "body must be a JSON object (the pad's cus format)")
        << bad;
  }
  EXPECT_EQ(forwarded.size(), 2u);
  EXPECT_EQ(errorOf(f.Post("/api/device/test", "")), "pad not connected");
  EXPECT_EQ(errorOf(f.Post("/api/pad/restart", "")), "pad not connected");

  // The port list is the system's: a sorted list of names, or null.
  auto ports = parse(f.Get("/api/ports").body);
  // Either shape is accepted. When there is a list, only its order is checked.
  ASSERT_TRUE(ports.IsArray() || ports.IsNull());
  if (ports.IsArray()) {
    std::vector<std::string> names;
    for (const auto& p : ports.AsArray()) names.push_back(p.AsString());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  }

  // Stop-custom switches the engine off.
  ASSERT_EQ(f.Post("/api/device/stop-custom", "").status, 200);
  // stop-custom leaves the engine in mode "off".
  EXPECT_EQ(f.engine->Status().Mode.Kind, "off");
}

TEST(Settings, SaveChecksMergesAndRunsTheSideEffects) {
  // reconfigs counts runs of the Reconfig side effect. The test uses it to show that a failed save
  // runs none and each successful save runs one.
  int reconfigs = 0;
  Fixture::Options o;
  o.extra.Reconfig = [&] { ++reconfigs; };
  Fixture f(o);
  // The seed gives the route something to merge into: two key actions and two HTTP sources, one of
  // them with headers.
  ASSERT_TRUE(f.cfg->Update([](config::Config& c) {
    c.keyActions["1.1"] = {"scene", "desk"};
    c.keyActions["2.1"] = {"next", ""};
    c.httpSources = {{"price",
                      "Price",
                      "https://prices.example/api",
                      30,
                      {{"v", "a.b"}},
                      {{"Authorization", "Bearer secret"}},
                      true},
                     {"news", "News", "https://news.example/feed", 60, {}, {}, true}};
  }));
  // start is the reference copy. The refusal rows compare against it, and the GET view must equal
  // settingsView(start).
  const config::Config start = f.cfg->Get();
  const std::string view = f.Get("/api/settings").body;
  EXPECT_EQ(parse(view), settingsView(start));

  // Failures save nothing and run no side effect.
  struct bad {
    std::string body, error;
  };
  // Rows with an empty error text check only the 400 status and that nothing changed.
  const bad bads[] = {
      {R"({"httpSources":[{"name":"Feed","url":"ftp://x"}]})",
       "data source \"Feed\": URL must start with http:// or https://"},
      {R"({"connection":"wifi"})", "connection must be auto, app or usb"},
      {R"({"connection":""})", "connection must be auto, app or usb"},
      {R"({"padProfile":10})", "pad profile must be 0 (leave it alone) or 1 to 9"},
      {R"({"padProfile":-1})", "pad profile must be 0 (leave it alone) or 1 to 9"},
      {R"({"openOnStart":"yes"})", ""},
      {"[]", ""},
  };
  for (const auto& c : bads) {
    auto r = f.Post("/api/settings", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    if (!c.error.empty()) {
      EXPECT_EQ(errorOf(r), c.error) << c.body;
    }
    // Config equality after each refusal shows that no part of a refused body was saved.
    EXPECT_EQ(f.cfg->Get(), start) << c.body;
  }
  EXPECT_EQ(reconfigs, 0);

  // {} saves the same settings and still runs every side effect.
  auto engineSettings = f.engine->Settings();
  engineSettings.Pictures = "off";
  f.engine->SetSettings(engineSettings);
  auto r = f.Post("/api/settings", "{}");
  ASSERT_EQ(r.status, 200) << r.body;
  // The POST answers with the same bytes the earlier GET returned.
  EXPECT_EQ(r.body, view);
  EXPECT_EQ(reconfigs, 1);
  EXPECT_EQ(f.engine->Settings(), start.display);

  // Port and token are shown, never written; texts are trimmed; the profile is kept without a pad.
  r = f.Post("/api/settings",
             R"({"port":1,"token":"x","serialPort":"  /dev/ttyACM3 ","padProfile":4,)"
             R"("display":{"pictures":"small"},"weather":{"city":"Oslo"},)"
             R"("keyActions":{"2.1":{"do":"prev"},"3.1":{"do":"mode","value":"off"}}})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto c = f.cfg->Get();
  EXPECT_EQ(c.port, start.port);
  EXPECT_EQ(c.token, start.token);
  EXPECT_EQ(c.serialPort, "/dev/ttyACM3");
  EXPECT_EQ(c.padProfile, 4);
  EXPECT_EQ(c.display.Pictures, "small");
  EXPECT_EQ(c.display.NowPlaying, start.display.NowPlaying);
  EXPECT_EQ(c.weather.city, "Oslo");
  EXPECT_EQ(c.weather.units, start.weather.units);
  EXPECT_EQ(f.engine->Settings().Pictures, "small");
  EXPECT_EQ(c.keyActions.size(), 3u);
  EXPECT_EQ(c.keyActions["1.1"], (config::KeyAction{"scene", "desk"}));
  EXPECT_EQ(c.keyActions["2.1"], (config::KeyAction{"prev", ""}));
  EXPECT_EQ(c.keyActions["3.1"], (config::KeyAction{"mode", "off"}));
  // The reply still shows the stored port and token, even though the body tried to change them.
  EXPECT_EQ(parse(r.body).Find("port")->AsInt(), start.port);
  EXPECT_EQ(parse(r.body).Find("token")->AsString(), start.token);
  EXPECT_EQ(reconfigs, 2);

  // Sources: an id continues that source; a new one gets its id from the name; deleting the
  // first source does not hand its headers to the second.
  r = f.Post("/api/settings", R"({"httpSources":[{"id":"news","interval":90},)"
                              R"({"name":"My Price!","url":"http://127.0.0.1:9/p"}]})");
  ASSERT_EQ(r.status, 200) << r.body;
  c = f.cfg->Get();
  ASSERT_EQ(c.httpSources.size(), 2u);
  EXPECT_EQ(c.httpSources[0].ID, "news");
  EXPECT_EQ(c.httpSources[0].URL, "https://news.example/feed");
  EXPECT_EQ(c.httpSources[0].Interval, 90);
  EXPECT_TRUE(c.httpSources[0].Headers.empty());
  EXPECT_EQ(c.httpSources[1].ID, "my_price");
  EXPECT_TRUE(c.httpSources[1].Headers.empty());
  EXPECT_FALSE(c.httpSources[1].Enabled);
}

// mergeSettings is called directly on a parsed body. Each row says whether the merge succeeds and,
// if so, what must hold afterwards.
TEST(Settings, MergeTable) {
  config::Config base = config::DefaultConfig();
  base.httpSources = {{"a", "A", "https://a", 10, {{"x", "p"}}, {{"K", "1"}}, true}};
  base.keyActions = {{"1.1", {"next-scene", ""}}, {"2.1", {"media", "next"}}};
  struct row {
    std::string body;
    bool ok;
    std::function<void(const config::Config&)> check;
  };
  const row rows[] = {
      {R"({"httpSources":null,"keyActions":null})", true,
       [&](const config::Config& c) { EXPECT_EQ(c, base); }},
      {R"({"httpSources":[{"id":"a","fields":{"y":"q"}}]})", true,
       [](const config::Config& c) {
         EXPECT_EQ(c.httpSources[0].Fields, (std::map<std::string, std::string>{{"y", "q"}}));
         EXPECT_EQ(c.httpSources[0].Headers, (std::map<std::string, std::string>{{"K", "1"}}));
       }},
      {R"({"httpSources":[]})", true,
       [](const config::Config& c) { EXPECT_TRUE(c.httpSources.empty()); }},
      {R"({"httpSources":{}})", false, nullptr},
      {R"({"keyActions":{"2.1":null,"3.1":{"do":"media","value":"next"}}})", true,
       [](const config::Config& c) {
         EXPECT_EQ(c.keyActions.count("2.1"), 0u);
         EXPECT_EQ(c.keyActions.at("1.1").Do, "next-scene");
         EXPECT_EQ(c.keyActions.at("3.1").value, "next");
       }},
      {R"({"keyActions":[1]})", false, nullptr},
      {R"({"keyActions":{"1.1":{"do":5}}})", false, nullptr},
      {R"({"display":"big"})", false, nullptr},
      {R"({"padProfile":2.5})", false, nullptr},
  };
  for (const auto& c : rows) {
    auto v = json::Parse(c.body);
    ASSERT_TRUE(v) << c.body;
    // Each row merges into a fresh copy of base, so rows do not see each other's changes.
    config::Config got = base;
    auto r = mergeSettings(*v, got);
    EXPECT_EQ(bool(r), c.ok) << c.body;
    // Failing rows check only the result. got may be partly changed, so it is not inspected.
    if (r && c.check) c.check(got);
  }
}

}  // namespace
}  // namespace vantorel::api
