/*
 * Tests Migrate against real data folders in a temporary directory. Start opens the settings store
 * and the scene folder as a start would, and records the plug-in folders handed to the seeding
 * callback and every log line. The first test checks a fresh start against fixed settings, the
 * stored template tags and a golden config.json, then reopens the folder and checks that a second
 * start writes nothing. The table test prepares each case through a separately opened store,
 * closes it, and only then opens the store that runs the migrations. The last test puts a file
 * where the scene folder should be, so every save fails.
 */
#include "app/migrate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/file.h"
#include "config/store.h"
#include "display/scene_store.h"
#include "display/screens/templates.h"
#include "testutil/golden.h"
#include "testutil/temp_dir.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using config::Config;

std::string read(const std::string& path) {
  auto b = base::ReadFile(path);
  // A missing file reads as "<missing>", so comparing it with any real file fails with readable
  // text.
  return b ? *b : std::string("<missing>");
}

// A data folder with its settings store and scene folder, and a record of what the migrations
// seeded and logged.
struct Start {
  std::string dir;
  std::unique_ptr<config::Store> store;
  std::unique_ptr<display::SceneStore> scenes;
  std::vector<std::string> seeded;
  std::vector<std::string> log;

  // With no scenesDir the folder is dir/scenes and is created here; a given scenesDir is used as
  // it stands and not created, which lets the unwritable test point at a file.
  explicit Start(const std::string& data, const std::string& scenesDir = "") : dir(data) {
    config::Opened o = config::Open(dir);
    EXPECT_TRUE(o.err);
    store = std::move(o.store);
    const std::string sd = scenesDir.empty() ? dir + "/scenes" : scenesDir;
    if (scenesDir.empty()) {
      EXPECT_TRUE(base::MakeDirs(sd));
    }
    scenes = std::make_unique<display::SceneStore>(sd);
  }

  void Migrate() {
    // Builders{} takes the defaults: the built-in catalogue and the TemplatesV2 starter set.
    app::Migrate(
        *store, *scenes, Builders{}, [this](const std::string& d) { seeded.push_back(d); },
        [this](std::string_view l) { log.emplace_back(l); });
  }

  Config Settings() const { return store->Get(); }
  std::string File() const { return read(dir + "/config.json"); }
};

std::vector<std::string> rotationIDs(const Config& c) {
  std::vector<std::string> out;
  // Scene entries are listed by id and other entries by kind, so a whole rotation compares as one
  // vector.
  for (const auto& r : c.rotation) out.push_back(r.kind == "scene" ? r.id : r.kind);
  return out;
}

std::map<std::string, std::string> storedTags(display::SceneStore& s) {
  std::map<std::string, std::string> out;
  // Keyed by scene ID, so the result compares directly with kFirstStartTags.
  for (const auto& sc : s.List()) out[sc.ID] = sc.Template;
  return out;
}

// Scene file bytes and modification times: what a start that changes nothing leaves alone.
std::map<std::string, std::pair<std::string, fs::file_time_type>> sceneFiles(
    const std::string& dir) {
  std::map<std::string, std::pair<std::string, fs::file_time_type>> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    // Modification times are kept beside the bytes, so the second-start check can also catch a
    // file rewritten with identical content.
    out[e.path().filename().string()] = {read(e.path().string()), fs::last_write_time(e.path())};
  }
  return out;
}

void writeSettings(const std::string& dir, const std::string& json) {
  // An ASSERT failing here returns only from this helper, not from the calling test.
  ASSERT_TRUE(base::MakeDirs(dir));
  ASSERT_TRUE(base::WriteFileAtomic(dir + "/config.json", json, 0600));
}

display::Scene withoutStamp(display::Scene s) {
  // Updated is zeroed so a stored scene compares equal to the builder's output whatever time it
  // was saved.
  s.Updated = 0;
  return s;
}

// The stored template tags after a first start; the three saver screens share the tag "saver@1".
const std::map<std::string, std::string> kFirstStartTags = {
    {"system-monitor", "system-monitor@14"},
    {"netwatch", "netwatch@2"},
    {"now-playing", "now-playing@2"},
    {"deep-system", "deep-system@2"},
    {"weather", "weather@2"},
    {"sticky-notes", "sticky-notes@1"},
    {"timer", "timer@1"},
    {"office-status", "office-status@1"},
    {"pet", "pet@1"},
    {"saver-space", "saver@1"},
    {"saver-rain", "saver@1"},
    {"saver-aquarium", "saver@1"},
};

TEST(Migrations, FirstStartAndASecondStartThatChangesNothing) {
  testutil::TempDir tmp;
  const std::string dir = tmp.File("data");
  {
    Start s(dir);
    s.Migrate();
    EXPECT_EQ(s.seeded, std::vector<std::string>{dir + "/plugins"});
    // The streamed message is only evaluated when the check fails, so front() runs only when the
    // log is not empty.
    EXPECT_TRUE(s.log.empty()) << s.log.front();

    EXPECT_EQ(storedTags(*s.scenes), kFirstStartTags);
    const Config c = s.Settings();
    // Nine entries: the saver screens are stored but not put in the rotation.
    EXPECT_EQ(rotationIDs(c), (std::vector<std::string>{"system-monitor", "netwatch", "now-playing",
                                                        "deep-system", "weather", "sticky-notes",
                                                        "timer", "office-status", "pet"}));
    EXPECT_EQ(c.lastMode, "scene");
    EXPECT_EQ(c.lastScene, "system-monitor");
    EXPECT_EQ(c.saver, (config::SaverConfig{true, 10, "cycle", 5}));
    EXPECT_TRUE(c.display.ScreenLights);
    EXPECT_TRUE(c.display.LedFx);
    EXPECT_EQ(c.padProfile, 0);
    EXPECT_EQ(c.seedVersion, 22);
    EXPECT_TRUE(c.seeded);
    // The stored screens are the builders' designs.
    EXPECT_EQ(withoutStamp(*s.scenes->Get("weather")), display::WeatherScreen());

    std::string file = s.File();
    // The token is masked as "TOKEN" before the golden comparison, so the golden file holds a
    // fixed text.
    const size_t at = file.find(c.token);
    ASSERT_NE(at, std::string::npos);
    file.replace(at, c.token.size(), "TOKEN");
    const std::string golden =
        std::string(VANTOREL_SOURCE_DIR) + "/internal/app/testdata/first_start.json";
    // When golden updating is on, the file is rewritten from this run, so the comparison below
    // passes by construction.
    if (testutil::UpdateGolden()) {
      ASSERT_TRUE(base::WriteFileAtomic(golden, file, 0644));
    }
    EXPECT_EQ(file, read(golden));
  }

  // Read after the first Start's block has closed, so the second start opens the folder afresh.
  const std::string before = read(dir + "/config.json");
  const auto files = sceneFiles(dir + "/scenes");
  Start again(dir);
  again.Migrate();
  // With seedVersion already at 22, no step seeds plug-ins or logs anything.
  EXPECT_TRUE(again.seeded.empty());
  EXPECT_TRUE(again.log.empty());
  EXPECT_EQ(again.File(), before);
  // Equal bytes and times show that no scene file was saved again.
  EXPECT_EQ(sceneFiles(dir + "/scenes"), files);
}

TEST(Migrations, EdgeCases) {
  struct Case {
    const char* name;
    // Prepares the data folder (a full first start has run when firstStart is set).
    bool firstStart;
    // Works through the prep Start's store or by writing config.json directly.
    std::function<void(Start&)> prepare;  // runs on a store opened before the migrations
    std::function<void(Start&, const std::string& fileBefore)> check;
  };
  const std::vector<Case> cases = {
      {"deleted weather at v22", true, [](Start& s) { ASSERT_TRUE(s.scenes->Delete("weather")); },
       [](Start& s, const std::string& before) {
         // The missing copy is rebuilt, while the settings file stays unchanged because no
         // settings step is due at version 22.
         EXPECT_EQ(s.scenes->Get("weather")->Template, "weather@2");
         EXPECT_EQ(s.File(), before);
         EXPECT_TRUE(s.log.empty());
       }},
      {"older big clock copy keeps id and name", true,
       [](Start& s) {
         display::Scene old = display::BigClock();
         old.ID = "my-clock";
         old.Name = "Desk clock";
         // An older big-clock tag under a user's id: the refresh replaces the design but keeps the
         // ID and Name.
         old.Template = "big-clock@1";
         old.Accent = "#FF0000";
         ASSERT_TRUE(s.scenes->Save(old));
       },
       [](Start& s, const std::string& before) {
         display::Scene got = withoutStamp(*s.scenes->Get("my-clock"));
         display::Scene want = display::BigClock();
         want.ID = "my-clock";
         want.Name = "Desk clock";
         EXPECT_EQ(got, want);
         EXPECT_EQ(s.File(), before);
         // Two log lines: the first names the id and the kept .old file, the second names the
         // scene by its Name.
         ASSERT_EQ(s.log.size(), 2u);
         // rfind(prefix, 0) == 0 is a prefix check; the path that follows depends on the temp
         // folder.
         EXPECT_EQ(s.log[0].rfind("screens: \"my-clock\" replaced by the built-in design; the old "
                                  "file is kept as ",
                                  0),
                   0u);
         EXPECT_EQ(s.log[1], "screens: \"Desk clock\" updated to the new Big Clock design");
         auto kept = display::ParseScene(read(s.scenes->dir() + "/my-clock.json.old"));
         ASSERT_TRUE(kept);
         // The kept .old file still holds the user's accent, which the new design dropped.
         EXPECT_EQ(kept->Accent, "#FF0000");
       }},
      {"older system monitor at v22", true,
       [](Start& s) {
         display::Scene old = display::SystemMonitor();
         // Tag 13 against the catalogue's 14 is enough to trigger a replacement, with the old file
         // kept.
         old.Template = "system-monitor@13";
         ASSERT_TRUE(s.scenes->Save(old));
       },
       [](Start& s, const std::string& before) {
         EXPECT_EQ(withoutStamp(*s.scenes->Get("system-monitor")), display::SystemMonitor());
         EXPECT_EQ(s.File(), before);
         EXPECT_TRUE(fs::exists(s.scenes->dir() + "/system-monitor.json.old"));
       }},
      {"nowplaying-only rotation at v12", false,
       [](Start& s) {
         // A rotation made only of nowplaying entries ends up empty rather than refilled.
         writeSettings(s.dir, R"({"seeded":true,"seedVersion":12,
                                  "rotation":[{"kind":"nowplaying"},{"kind":"nowplaying"}]})");
       },
       [](Start& s, const std::string&) {
         EXPECT_TRUE(s.Settings().rotation.empty());
         EXPECT_EQ(s.Settings().seedVersion, 22);
       }},
      {"user nav-prev at v8", false,
       [](Start& s) {
         writeSettings(s.dir, R"({"seeded":true,"seedVersion":8,"bindings":[
             {"action":"nav-prev","kind":"padkey","key":3,"state":1}]})");
       },
       [](Start& s, const std::string&) {
         // A user's own nav-prev binding survives the step-8 changes untouched.
         EXPECT_EQ(s.Settings().bindings,
                   (std::vector<config::Binding>{{"nav-prev", "padkey", 0, 0, 3, 1, ""}}));
       }},
      {"knob bindings at v8 beside a taken F8", false,
       [](Start& s) {
         writeSettings(s.dir, R"({"seeded":true,"seedVersion":8,"bindings":[
             {"action":"dismiss","kind":"hotkey","vk":119,"mods":7},
             {"action":"next-screen","kind":"hotkey","vk":123,"mods":7,"label":"x"},
             {"action":"dismiss","kind":"hotkey","vk":121,"mods":7}]})");
       },
       [](Start& s, const std::string&) {
         // Step 9 adds F9 and F7 only; step 10 renames the F10 dismiss; step 12 removes the old
         // F12 and F10 shortcuts.
         const auto knobs = config::KnobTwoBindings();
         // Only the first hotkey survives; entries 0 and 2 of KnobTwoBindings follow it, and entry
         // 1 is not added.
         EXPECT_EQ(s.Settings().bindings,
                   (std::vector<config::Binding>{
                       {"dismiss", "hotkey", 119, 7, 0, 0, ""}, knobs[0], knobs[2]}));
       }},
      {"padProfile 1 at v11", false,
       [](Start& s) { writeSettings(s.dir, R"({"seeded":true,"seedVersion":11,"padProfile":1})"); },
       [](Start& s, const std::string&) { EXPECT_EQ(s.Settings().padProfile, 0); }},
      {"padProfile 3 at v11", false,
       [](Start& s) { writeSettings(s.dir, R"({"seeded":true,"seedVersion":11,"padProfile":3})"); },
       [](Start& s, const std::string&) { EXPECT_EQ(s.Settings().padProfile, 3); }},
      {"settings from before the migrations", false,
       [](Start& s) {
         // seedVersion 1 runs every step, including storing the starter set and clearing the old
         // picture settings.
         writeSettings(s.dir, R"({"seeded":true,"seedVersion":1,"lastMode":"nowplaying",
                                  "display":{"pictures":"small","smallGraphs":true,
                                  "picturesOffWhy":"pad restarted twice"}})");
       },
       [](Start& s, const std::string&) {
         // The settings file already says seeded, so no plug-ins are copied.
         EXPECT_TRUE(s.seeded.empty());
         // The starter set, its Pulse renamed, its AI desk upgraded, its deep system replaced.
         auto pulse = s.scenes->Get("pulse");
         ASSERT_TRUE(pulse);
         EXPECT_EQ(pulse->Name, "Pulse (old)");
         EXPECT_EQ(pulse->Template, "pulse");
         EXPECT_EQ(s.scenes->Get("inbox")->Template, "inbox");
         EXPECT_EQ(s.scenes->Get("ai-desk")->Template, "ai-desk@4");
         EXPECT_EQ(s.scenes->Get("deep-system")->Template, "deep-system@2");
         EXPECT_EQ(s.scenes->Get("network")->Template, "network@10");
         // The AI Desk upgrade is the last line logged in this run.
         EXPECT_EQ(s.log.back(), "screens: \"AI Desk\" updated to the new AI Desk design");
         const Config c = s.Settings();
         EXPECT_EQ(c.seedVersion, 22);
         EXPECT_EQ(c.lastScene, "system-monitor");
         EXPECT_EQ(c.rotation.size(), 9u);
         EXPECT_EQ(c.display.Pictures, "");
         EXPECT_EQ(c.display.PicturesOffWhy, "");
         EXPECT_FALSE(c.display.SmallGraphs);
         EXPECT_TRUE(c.display.Sticky);
         EXPECT_EQ(c.display.PictureMode, "canvas");
       }},
      {"empty user rotation at v16 stays empty", false,
       [](Start& s) { writeSettings(s.dir, R"({"seeded":true,"seedVersion":16})"); },
       [](Start& s, const std::string&) {
         EXPECT_TRUE(s.Settings().rotation.empty());
         EXPECT_EQ(storedTags(*s.scenes), kFirstStartTags);
       }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case gets its own temporary folder, so cases cannot see each other's files.
    testutil::TempDir tmp;
    const std::string dir = tmp.File("data");
    if (tc.firstStart) {
      // The first start runs in its own scope, so its stores close before the case is prepared.
      Start first(dir);
      first.Migrate();
    } else {
      ASSERT_TRUE(base::MakeDirs(dir));
    }
    std::string before;
    {
      // prep closes at the end of this block, so s reads what prepare left on disk.
      Start prep(dir);
      tc.prepare(prep);
      before = read(dir + "/config.json");
    }
    Start s(dir);
    // For first-start cases the baseline is the file as the test store sees it just before
    // Migrate.
    if (tc.firstStart) before = s.File();
    s.Migrate();
    tc.check(s, before);
  }
}

TEST(Migrations, UnwritableScenesFolderIsLoggedOncePerScreen) {
  testutil::TempDir tmp;
  const std::string dir = tmp.File("data");
  // A file where the folder should be: every save fails, whoever runs the test.
  ASSERT_TRUE(base::MakeDirs(dir));
  // A plain file at the scenes path makes every scene save fail, whatever the permissions.
  ASSERT_TRUE(base::WriteFileAtomic(dir + "/scenes", "x", 0644));
  // Passing the path explicitly skips MakeDirs, which would fail on the file.
  Start s(dir, dir + "/scenes");
  s.Migrate();
  // Failed scene saves do not stop the settings steps from reaching 22.
  EXPECT_EQ(s.Settings().seedVersion, 22);
  std::map<std::string, int> perID;
  for (const auto& l : s.log) {
    ASSERT_EQ(l.rfind("screens: could not save \"", 0), 0u) << l;
    // 25 is the length of the prefix: "screens: could not save " is 24 characters plus the quote.
    const size_t end = l.find('"', 25);
    ++perID[l.substr(25, end - 25)];
  }
  std::map<std::string, int> want;
  // Each first-start screen must be logged exactly once, as the header's contract says.
  for (const auto& [id, tag] : kFirstStartTags) want[id] = 1;
  EXPECT_EQ(perID, want);
}

}  // namespace
}  // namespace vantorel::app
