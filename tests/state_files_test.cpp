// Every store's file through the store itself: a save the store could not read back at the next
// start is refused and leaves the old file byte for byte; a file that cannot be read at start is
// kept aside and logged, and later saves never replace the kept copy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/clock.h"
#include "base/file.h"
#include "config/store.h"
#include "data/store.h"
#include "display/scene.h"
#include "display/scene_store.h"
#include "media/hub.h"
#include "notes/store.h"
#include "office/office.h"
#include "pet/pet.h"
#include "testutil/log_lines.h"
#include "testutil/temp_dir.h"
#include "timer/timer.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& p) { return base::ReadFile(p).value_or("<missing>"); }

// The kept copies of file (relative to dir), named relative to dir too.
std::vector<std::string> keptCopies(const std::string& dir, const std::string& file) {
  const fs::path rel(file);
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(fs::path(dir) / rel.parent_path())) {
    auto name = e.path().filename().string();
    if (name.starts_with(rel.filename().string() + ".bad")) {
      out.push_back((rel.parent_path() / name).string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A store opened in a folder; save() makes it write its file once.
struct opened {
  std::shared_ptr<void> keep;
  std::function<base::Status()> save;
  std::function<base::Status()> saveHuge;  // empty when no input can reach the limit
};

struct storeCase {
  const char* name;
  const char* file;  // relative to the folder
  const char* logWho;
  std::function<opened(const std::string& dir, base::Clock& clock, data::Store& values)> open;
};

std::vector<storeCase> stores() {
  return {
      {"notes", "notes.json", "notes:",
       [](const std::string& dir, base::Clock& clock, data::Store&) {
         std::shared_ptr<notes::Store> s = notes::Store::Open(dir + "/notes.json", clock);
         opened o{s};
         o.save = [s] {
           auto r = s->Save(notes::Note{.Title = "milk", .Lines = {{.Text = "two litres"}}});
           return r ? base::Ok() : base::Status(base::Fail(r.error()));
         };
         // Each "<" is written as six bytes.
         o.saveHuge = [s] {
           auto r =
               s->Save(notes::Note{.Title = "x", .Lines = {{.Text = std::string(15 << 20, '<')}}});
           return r ? base::Ok() : base::Status(base::Fail(r.error()));
         };
         return o;
       }},
      {"settings", "config.json", "settings:",
       [](const std::string& dir, base::Clock& clock, data::Store&) {
         auto op = config::Open(dir, clock);
         EXPECT_TRUE(op.err) << op.err.error().What();
         std::shared_ptr<config::Store> s = std::move(op.store);
         opened o{s};
         o.save = [s] { return s->Update([](config::Config& c) { c.port = 9123; }); };
         o.saveHuge = [s] {
           return s->Update(
               [](config::Config& c) { c.stats.pingHost = std::string(65 << 20, 'a'); });
         };
         return o;
       }},
      {"scene", "scenes/big.json", "scenes:",
       [](const std::string& dir, base::Clock& clock, data::Store&) {
         (void)base::MakeDirs(dir + "/scenes");
         auto s = std::make_shared<display::SceneStore>(dir + "/scenes", clock);
         opened o{s};
         auto save = [s](const std::string& name) -> base::Status {
           auto sc =
               display::ParseScene(R"({"id":"big","name":"x","layout":"canvas","widgets":[]})");
           if (!sc) return base::Fail(sc.error());
           sc->Name = name;
           auto r = s->Save(*sc);
           return r ? base::Ok() : base::Status(base::Fail(r.error()));
         };
         o.save = [save] { return save("Big"); };
         o.saveHuge = [save] { return save(std::string(6 << 20, '<')); };
         return o;
       }},
      {"listening", "listening.json", "listening:",
       [](const std::string& dir, base::Clock& clock, data::Store& values) {
         auto hub = std::make_shared<media::Hub>(values, clock);
         hub->SetStatsDir(dir);
         // Its artists and songs are bounded: no input reaches the limit.
         return opened{hub,
                       [hub] {
                         media::Track t;
                         t.Title = "Song";
                         t.Artist = "Artist";
                         t.State = "Playing";
                         hub->Update("builtin", 1, nullptr, t);
                         hub->SaveStats();
                         return base::Ok();
                       },
                       {}};
       }},
      {"timer", "timer.json", "timer:",
       [](const std::string& dir, base::Clock& clock, data::Store& values) {
         auto t = std::make_shared<timer::Timer>(values, nullptr, dir + "/timer.json", clock);
         return opened{t, [t] { return t->Start(std::chrono::minutes(5), "tea"); }, {}};
       }},
      {"office", "office.json", "office:",
       [](const std::string& dir, base::Clock& clock, data::Store& values) {
         auto t = std::make_shared<office::Office>(values, dir + "/office.json", clock);
         return opened{t, [t] { return t->Set("busy", "", {}); }, {}};
       }},
      {"pet", "pet.json", "pet:",
       [](const std::string& dir, base::Clock& clock, data::Store& values) {
         auto t = std::make_shared<pet::Pet>(values, dir + "/pet.json", pet::Inputs{}, clock, 1);
         return opened{t, [t] { return t->Rename("Kiwi"); }, {}};
       }},
  };
}

TEST(StateFiles, SavesOverTheReadLimitAreRefused) {
  for (const auto& c : stores()) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    base::FakeClock clock;
    data::Store values(clock);
    auto o = c.open(dir.path(), clock, values);
    if (!o.saveHuge) continue;
    ASSERT_TRUE(o.save());
    const std::string path = dir.File(c.file);
    const std::string before = slurp(path);
    auto huge = o.saveHuge();
    ASSERT_FALSE(huge);
    EXPECT_NE(huge.error().What().find("over the limit of"), std::string::npos)
        << huge.error().What();
    EXPECT_EQ(slurp(path), before);
    // The store goes on with what it had: the next save still works and holds no huge text.
    ASSERT_TRUE(o.save());
    EXPECT_LT(slurp(path).size(), size_t(1) << 20);
  }
}

TEST(StateFiles, UnreadableFilesAreKeptAsideAndNeverReplaced) {
  for (const auto& c : stores()) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    base::FakeClock clock;
    data::Store values(clock);
    testutil::LogLines logs;
    const std::string path = dir.File(c.file);
    const std::string first = "{\"cut short";
    const std::string second(2 << 20, '[');  // too big for the small stores, not JSON for all
    fs::create_directories(fs::path(path).parent_path());
    { std::ofstream(path) << first; }
    { std::ofstream(path + ".tmp") << "left by a kill"; }
    {
      auto o = c.open(dir.path(), clock, values);
      ASSERT_TRUE(o.save());
    }
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    EXPECT_EQ(keptCopies(dir.path(), c.file),
              std::vector<std::string>{std::string(c.file) + ".bad"});
    EXPECT_EQ(slurp(path + ".bad"), first);
    EXPECT_EQ(logs.With(c.logWho).size(), 1u);

    // A second unreadable file at a later start takes another name.
    { std::ofstream(path) << second; }
    {
      auto o = c.open(dir.path(), clock, values);
      ASSERT_TRUE(o.save());
      ASSERT_TRUE(o.save());
    }
    auto kept = keptCopies(dir.path(), c.file);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(slurp(path + ".bad"), first);
    EXPECT_EQ(slurp(dir.File(kept[1])), second);
    EXPECT_EQ(logs.With(c.logWho).size(), 2u);
    EXPECT_NE(slurp(path), second);
  }
}

// A save cut short at its first write (a kill while the store saved for the first time) leaves
// an empty name.tmp and no file: the next start removes it and starts from nothing.
TEST(StateFiles, AStaleTemporaryFileIsRemovedAtStart) {
  for (const auto& c : stores()) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    base::FakeClock clock;
    data::Store values(clock);
    testutil::LogLines logs;
    const std::string path = dir.File(c.file);
    fs::create_directories(fs::path(path).parent_path());
    { std::ofstream(path + ".tmp"); }
    auto o = c.open(dir.path(), clock, values);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    EXPECT_TRUE(keptCopies(dir.path(), c.file).empty());
    EXPECT_TRUE(logs.With(c.logWho).empty());
    ASSERT_TRUE(o.save());
  }
}

// A named pipe or a folder in place of a store's file is never waited on: the store opens at
// once, says why it could not read it, keeps it aside and saves a file of its own.
TEST(StateFiles, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
  const struct {
    const char* name;
    std::function<bool(const std::string&)> make;
    bool (*is)(const fs::path&);
  } kinds[] = {
      {"named pipe", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
       [](const fs::path& p) { return fs::is_fifo(p); }},
      {"folder", [](const std::string& p) { return fs::create_directory(p); },
       [](const fs::path& p) { return fs::is_directory(p); }},
  };
  for (const auto& c : stores()) {
    for (const auto& k : kinds) {
      // A folder among the scenes is left where it is and listed as nothing.
      if (std::string(c.name) == "scene" && std::string(k.name) == "folder") continue;
      SCOPED_TRACE(std::string(c.name) + ", " + k.name);
      testutil::TempDir dir;
      base::FakeClock clock;
      data::Store values(clock);
      testutil::LogLines logs;
      const std::string path = dir.File(c.file);
      fs::create_directories(fs::path(path).parent_path());
      ASSERT_TRUE(k.make(path));
      auto o = c.open(dir.path(), clock, values);
      auto said = logs.With(c.logWho);
      ASSERT_EQ(said.size(), 1u);
      EXPECT_NE(said[0].find(path + " could not be read ("), std::string::npos) << said[0];
      EXPECT_NE(said[0].find("not a regular file); kept it as " + path + ".bad"), std::string::npos)
          << said[0];
      EXPECT_TRUE(k.is(path + ".bad"));
      ASSERT_TRUE(o.save());
      EXPECT_TRUE(fs::is_regular_file(path));
    }
  }
}

}  // namespace
}  // namespace vantorel
