#include "plugins/manager.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "base/file.h"
#include "base/process.h"
#include "plugins/testing/fakes.h"
#include "testutil/eventually.h"
#include "testutil/killed_owner.h"
#include "testutil/temp_dir.h"

namespace vantorel::plugins {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

// A plug-in folder with a manifest running a shell script.
void shPlugin(const std::string& root, const std::string& folder, const std::string& script,
              const std::string& extra = "") {
  writeFile(root + "/" + folder + "/run.sh", script);
  writeFile(root + "/" + folder + "/plugin.json",
            R"({"id":")" + folder + R"(","name":")" + folder +
                R"(","command":"sh","args":["${dir}/run.sh"])" + extra + "}");
}

class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest() { std::filesystem::create_directories(dir_.path() + "/plugins"); }
  Manager& make(std::vector<std::string> vendor = {}) {
    m_ = std::make_unique<Manager>(
        root(),
        [this] {
          if (duringStart_) duringStart_();
          return std::vector<std::string>{"TQLVM_PIPE_NAME=qtl-macropad", "TQLVM_START_HIDDEN=1",
                                          "VANTOREL_PIPE=vantorel-studio",
                                          "VANTOREL_API=http://127.0.0.1:47823",
                                          "VANTOREL_TOKEN=abc"};
        },
        [this](const std::string& id) -> std::pair<bool, bool> {
          auto it = enabled_.find(id);
          if (it == enabled_.end()) return {false, false};
          return {it->second, true};
        },
        [this](const std::string& id, bool on) -> base::Status {
          if (!saveFails_.empty()) return base::Fail(saveFails_);
          saved_.push_back(id + "=" + (on ? "1" : "0"));
          return base::Ok();
        },
        std::move(vendor), clock_);
    return *m_;
  }
  std::string root() const { return dir_.path() + "/plugins"; }
  State get(const std::string& id) {
    for (auto& s : m_->List()) {
      if (s.ID == id) return s;
    }
    return State{};
  }
  bool status(const std::string& id, const std::string& want) {
    return testutil::Eventually([&] { return get(id).Status == want; });
  }
  // Lets a script that waits on its "go" fifo end.
  void release(const std::string& folder) {
    const std::string fifo = root() + "/" + folder + "/go";
    int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x\n", 2), 2);
    ::close(fd);
  }

  testutil::TempDir dir_;
  base::FakeClock clock_;
  std::map<std::string, bool> enabled_;
  std::vector<std::string> saved_;
  std::string saveFails_;  // set: the settings cannot be saved, with this error
  // Runs in a start after its checks, before the process is started.
  std::function<void()> duringStart_;
  std::unique_ptr<Manager> m_;
};

TEST_F(ManagerTest, ScanListsFoldersAndCompanionPlugins) {
  writeFile(root() + "/a-empty/readme.txt", "no manifest");
  writeFile(root() + "/bad/plugin.json", R"({"name":5})");
  // Texts from outside lose their controls; the command stays as written.
  writeFile(root() + "/bad\x1b[2J/plugin.json", "[");
  writeFile(root() + "/ctl/plugin.json",
            R"({"id":"c\u0000tl","name":"Ctl\u001b[1m\u0085","description":"a\u0007b",)"
            R"("command":"x\ty"})");
  // And are cut to what a line or a card shows.
  writeFile(root() + "/long/plugin.json", R"({"id":"long","name":")" + std::string(100000, 'N') +
                                              R"(","description":")" + std::string(100000, 'd') +
                                              R"(","command":"x"})");
  writeFile(root() + "/plain/plugin.json", R"({"command":"x","autostart":true})");
  writeFile(root() + "/one/plugin.json", R"({"id":"dup","name":"First","command":"x"})");
  writeFile(root() + "/two/plugin.json", R"({"id":"dup","name":"Second","command":"x"})");
  writeFile(root() + "/music/plugin.json", R"({"id":"vendor-music","name":"Mine","command":"x"})");
  writeFile(root() + "/notafolder", "x");
  testutil::TempDir vendorA, vendorB;
  writeFile(vendorA.path() + "/music/Tolvaquin.MusicPlayerPlugin.exe", "");
  writeFile(vendorA.path() + "/pc-monitor/Sensorvane.Windows.exe", "");
  writeFile(vendorB.path() + "/pc-monitor/Sensorvane.Windows.exe", "");
  enabled_["dup"] = true;
  auto& m = make({vendorA.path(), vendorB.path()});
  int changes = 0;
  auto heard = m.OnChange([&] { ++changes; });
  m.Scan();
  EXPECT_EQ(changes, 1);
  std::vector<std::string> names;
  for (const auto& s : m.List()) names.push_back(s.Source + ":" + s.ID + ":" + s.Name);
  EXPECT_THAT(names,
              ElementsAre("folder:bad-bad:bad", "folder:bad-bad[2J:bad[2J", "folder:ctl:Ctl[1m",
                          "folder:vendor-music:Mine", "folder:long:" + std::string(256, 'N'),
                          "folder:plain:plain", "folder:dup:Second",
                          "vendor:vendor-hwmon:PC Monitor (Vantorel Config)"));
  EXPECT_EQ(get("ctl").Description, "ab");
  EXPECT_EQ(get("long").Description, std::string(4096, 'd'));
  EXPECT_EQ(get("ctl").Command, "x\ty");
  const State bad = get("bad-bad");
  EXPECT_EQ(bad.Status, "error");
  EXPECT_THAT(bad.Exit, ::testing::StartsWith("plugin.json is not valid JSON: "));
  EXPECT_TRUE(get("plain").Enabled);  // autostart, no setting
  EXPECT_TRUE(get("dup").Enabled);    // the setting
  EXPECT_EQ(get("dup").Dir, root() + "/two");
  const State hw = get("vendor-hwmon");
  EXPECT_EQ(hw.Dir, vendorA.path() + "/pc-monitor");
  base::json::EncodeOptions plain;
  plain.escape_html = false;
  const std::string hwJSON = base::json::Encode(hw.ToJSON(), plain);
  EXPECT_EQ(
      hwJSON,
      R"x({"id":"vendor-hwmon","name":"PC Monitor (Vantorel Config)","version":"1.0",)x"
      R"x("description":"LibreHardwareMonitor-based sensors from Vantorel Config: accurate )x"
      R"x(CPU/GPU temperatures for Studio widgets and the pad's PC monitor screen. Needs )x"
      R"x(administrator rights.","command":")x" +
          vendorA.path() +
          R"x(/pc-monitor/Sensorvane.Windows.exe","env":{"TQLVM_PC_MONITOR_INTERVAL_SECONDS":"1"},)x"
          R"x("autostart":false,"kind":"data","dir":")x" +
          vendorA.path() +
          R"x(/pc-monitor","source":"vendor","enabled":false,"status":"stopped","restarts":0})x");
  EXPECT_THAT(m.SetEnabled("nope", true).error().What(), "no plugin \"nope\"");
  EXPECT_THAT(m.Start("nope").error().What(), "no plugin \"nope\"");
  EXPECT_TRUE(m.Stop("plain"));  // not running: nothing to do
  // Turning the switch off on a plug-in that is not running is still news for the pages.
  changes = 0;
  EXPECT_TRUE(m.SetEnabled("plain", false));
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(get("plain").Enabled);
  // A switch the settings could not keep is answered and not made.
  saveFails_ = "save the settings: no space left on device";
  EXPECT_EQ(m.SetEnabled("plain", true).error().What(), saveFails_);
  EXPECT_FALSE(get("plain").Enabled);
  EXPECT_EQ(get("plain").Status, "stopped");
  EXPECT_EQ(changes, 1);
}

TEST_F(ManagerTest, CommandResolutionAndStartErrors) {
  writeFile(root() + "/local/tool", "#!/bin/sh\n", 0755);
  writeFile(root() + "/local/plugin.json", R"({"command":"tool"})");
  writeFile(root() + "/path/plugin.json", R"({"command":"sh"})");
  writeFile(root() + "/missing/plugin.json", R"({"command":"no-such-tool-here"})");
  writeFile(root() + "/empty/plugin.json", R"({"name":"Empty"})");
  writeFile(root() + "/admin/plugin.json", R"({"command":"sh","elevate":true})");
  writeFile(root() + "/noexec/tool", "#!/bin/sh\n", 0644);
  writeFile(root() + "/noexec/plugin.json", R"({"command":"tool"})");
  auto& m = make();
  m.Scan();
  EXPECT_EQ(*m.resolveCommand(get("local")), root() + "/local/tool");
  EXPECT_EQ(*m.resolveCommand(get("path")), *lookPath("sh"));
  struct Row {
    std::string id, error;
  };
  const Row rows[] = {
      {"missing", "cannot find \"no-such-tool-here\" (looked in the plugin folder and PATH)"},
      {"empty", "plugin.json has no command"},
      {"admin", "starting as administrator is not available on this system"},
      {"noexec", "start " + root() + "/noexec/tool: permission denied"},
  };
  for (const auto& r : rows) {
    auto st = m.Start(r.id);
    ASSERT_FALSE(st) << r.id;
    EXPECT_EQ(st.error().What(), r.error);
    const State s = get(r.id);
    EXPECT_EQ(s.Status, "error");
    EXPECT_EQ(s.Exit, r.error);
    ASSERT_EQ(s.Log.size(), 1u);
    EXPECT_EQ(s.Log[0].substr(8), " " + r.error);
  }
}

TEST_F(ManagerTest, ChildSeesItsEnvironmentArgumentsAndFolder) {
  shPlugin(
      root(), "envy",
      "env > \"$VANTOREL_PLUGIN_DIR/env.txt\"; pwd > \"$VANTOREL_PLUGIN_DIR/pwd.txt\"; "
      "echo \"$1|$2\" > \"$VANTOREL_PLUGIN_DIR/args.txt\"\n",
      R"(,"args":["${dir}/run.sh","${dir}${dir}","x"],"env":{"VANTOREL_API":"mine","lower":"1"})");
  ::setenv("VANTOREL_TOKEN", "from-the-program", 1);
  auto& m = make();
  m.Scan();
  ASSERT_TRUE(m.Start("envy"));
  ASSERT_TRUE(status("envy", "exited"));
  ::unsetenv("VANTOREL_TOKEN");
  const std::string d = root() + "/envy";
  EXPECT_EQ(*base::ReadFile(d + "/args.txt"), d + d + "|x\n");
  EXPECT_EQ(*base::ReadFile(d + "/pwd.txt"), d + "\n");
  auto env = *base::ReadFile(d + "/env.txt");
  for (const std::string& want : std::vector<std::string>{
           "TQLVM_PIPE_NAME=qtl-macropad\n", "TQLVM_START_HIDDEN=1\n",
           "VANTOREL_PIPE=vantorel-studio\n", "VANTOREL_API=mine\n", "VANTOREL_TOKEN=abc\n",
           "VANTOREL_PLUGIN_ID=envy\n", "VANTOREL_PLUGIN_DIR=" + d + "\n", "lower=1\n"}) {
    EXPECT_THAT(env, HasSubstr(want));
  }
  EXPECT_THAT(env, ::testing::Not(HasSubstr("from-the-program")));
  EXPECT_EQ(get("envy").Exit, "exited with code 0");
  EXPECT_EQ(Manager::mergeEnv({"A=1", "a=2", "A=3", "B"}),
            (std::vector<std::string>{"A=3", "a=2", "B"}));
}

TEST_F(ManagerTest, RestartsUpToFiveTimesAfterALongRun) {
  shPlugin(root(), "loop", "read line < \"$VANTOREL_PLUGIN_DIR/go\"; echo bye; exit 3\n",
           R"(,"autostart":true)");
  ASSERT_EQ(::mkfifo((root() + "/loop/go").c_str(), 0600), 0);
  auto& m = make();
  m.Scan();
  m.StartEnabled();
  for (int round = 1; round <= 6; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(status("loop", "running"));
    clock_.Advance(std::chrono::seconds(10));
    release("loop");
    ASSERT_TRUE(status("loop", "exited"));
    const State s = get("loop");
    EXPECT_EQ(s.Exit, "exited with code 3");
    EXPECT_EQ(s.PID, 0);
    EXPECT_EQ(s.Restarts, std::min(round, 5));
    EXPECT_THAT(s.Log, Contains(HasSubstr(" bye")));
    EXPECT_THAT(s.Log.back(), HasSubstr(" exited (code 3)"));
    if (round == 6) break;
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    clock_.Advance(std::chrono::seconds(3));
  }
  // The sixth exit starts no timer.
  EXPECT_EQ(clock_.Sleepers(), 0u);
  // A rescan keeps the count; nothing resets it.
  m.Scan();
  EXPECT_EQ(get("loop").Restarts, 5);
}

TEST_F(ManagerTest, NoRestartForQuickExitsDisabledPluginsOrAfterStopAll) {
  shPlugin(root(), "quick", "exit 1\n", R"(,"autostart":true)");
  shPlugin(root(), "off", "read line < \"$VANTOREL_PLUGIN_DIR/go\"; exit 2\n");
  ASSERT_EQ(::mkfifo((root() + "/off/go").c_str(), 0600), 0);
  auto& m = make();
  m.Scan();
  ASSERT_TRUE(m.Start("quick"));
  ASSERT_TRUE(status("quick", "exited"));
  EXPECT_EQ(get("quick").Restarts, 0);
  ASSERT_TRUE(m.Start("off"));
  ASSERT_TRUE(status("off", "running"));
  clock_.Advance(std::chrono::seconds(10));
  release("off");
  ASSERT_TRUE(status("off", "exited"));
  EXPECT_EQ(get("off").Restarts, 0);
  EXPECT_EQ(clock_.Sleepers(), 0u);
  m.StopAll();
  EXPECT_EQ(m.Start("quick").error().What(), "plug-ins are stopping because the program quits");
}

TEST_F(ManagerTest, StopEndsTheProcessGroupAndKillsAfterTheGrace) {
  shPlugin(root(), "calm", "echo up; while :; do sleep 1; done\n");
  shPlugin(root(), "stubborn", "trap '' TERM; echo up; while :; do sleep 1; done\n");
  auto& m = make();
  m.Scan();
  for (std::string id : {"calm", "stubborn"}) {
    ASSERT_TRUE(m.SetEnabled(id, true));
    ASSERT_TRUE(testutil::Eventually([&] {
      auto l = get(id).Log;
      return !l.empty() && l.back().ends_with(" up");
    }));
  }
  EXPECT_THAT(saved_, ElementsAre("calm=1", "stubborn=1"));
  ASSERT_TRUE(m.Stop("calm"));
  ASSERT_TRUE(status("calm", "stopped"));
  // calm's grace timer may still be leaving; the one counted next must be stubborn's.
  ASSERT_TRUE(testutil::EventuallyCount([&] { return clock_.Sleepers(); }, 0));
  ASSERT_TRUE(m.SetEnabled("stubborn", false));
  ASSERT_TRUE(m.Stop("stubborn"));  // asked again: the grace is not renewed, nor timed twice
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  EXPECT_EQ(get("stubborn").Status, "running");  // it ignores the request to end
  EXPECT_EQ(clock_.Advance(Manager::kStopGrace), 1u);
  ASSERT_TRUE(status("stubborn", "stopped"));
  for (std::string id : {"calm", "stubborn"}) {
    const State s = get(id);
    EXPECT_EQ(s.Exit, "");
    EXPECT_EQ(s.Restarts, 0);
    EXPECT_THAT(s.Log.back(), HasSubstr(" exited (code -1)"));
  }
}

// The program quits: every plug-in is asked to end at once, each keeps its grace until the
// exit's budget ends, one that ends by itself does so with its own code, and the manager calls
// nothing afterwards.
TEST_F(ManagerTest, CloseGivesEachPlugInItsGraceWithinTheBudget) {
  using std::chrono::milliseconds;
  struct Row {
    const char* name;
    base::Duration budget;
  };
  // The stubborn one is killed when the first of its grace and the budget ends.
  const Row rows[] = {{"the grace ends first", std::chrono::seconds(10)},
                      {"the budget ends first", std::chrono::seconds(2)}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    shPlugin(root(), "polite",
             "trap 'echo term; read x < \"$VANTOREL_PLUGIN_DIR/go\"; exit 7' TERM; echo up; "
             "while :; do sleep 1; done\n");
    shPlugin(root(), "stubborn", "trap '' TERM; echo up; while :; do sleep 1; done\n");
    std::filesystem::remove(root() + "/polite/go");
    ASSERT_EQ(::mkfifo((root() + "/polite/go").c_str(), 0600), 0);
    auto& m = make();
    std::atomic<int> changes{0};
    auto heard = m.OnChange([&] { ++changes; });
    m.Scan();
    for (std::string id : {"polite", "stubborn"}) {
      ASSERT_TRUE(m.Start(id));
      ASSERT_TRUE(testutil::Eventually([&] {
        auto l = get(id).Log;
        return !l.empty() && l.back().ends_with(" up");
      }));
    }
    auto closed = std::async(std::launch::async, [&] { m.Close(r.budget); });
    // Both asked side by side: the polite one is cleaning up while the other's grace runs.
    ASSERT_TRUE(testutil::Eventually([&] {
      auto l = get("polite").Log;
      return !l.empty() && l.back().ends_with(" term");
    }));
    // Two grace timers and the budget.
    ASSERT_TRUE(clock_.WaitForSleepers(3));
    const base::Duration kill = std::min<base::Duration>(r.budget, Manager::kStopGrace);
    clock_.Advance(kill - milliseconds(1));
    release("polite");
    ASSERT_TRUE(status("polite", "stopped"));
    EXPECT_THAT(get("polite").Log.back(), HasSubstr(" exited (code 7)"));
    EXPECT_EQ(get("stubborn").Status, "running");
    EXPECT_NE(closed.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    clock_.Advance(milliseconds(1));
    if (closed.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      (void)signalGroup(get("stubborn").PID, true);
      FAIL() << "the stubborn plug-in was not killed";
    }
    EXPECT_EQ(get("stubborn").Status, "stopped");
    EXPECT_THAT(get("stubborn").Log.back(), HasSubstr(" exited (code -1)"));
    // Closed: nothing starts and no listener is called any more.
    const int seen = changes;
    m.Scan();
    EXPECT_EQ(m.Start("polite").error().What(), "plug-ins are stopping because the program quits");
    EXPECT_EQ(changes, seen);
    m.Close(r.budget);  // a second close does nothing
    m_.reset();
  }
}

// Plug-in writers read the grace on the Plugins page.
TEST(ManagerWords, ThePlugInsPageTellsTheGrace) {
  auto page = base::ReadFile(std::string(VANTOREL_SOURCE_DIR) + "/web/js/plugins.js");
  ASSERT_TRUE(page);
  EXPECT_THAT(*page, HasSubstr(fmt::format("kill it {} seconds later", Manager::kStopGrace.count())));
}

// A start under way as the program begins to quit is not found by StopAll: it is asked to end
// once it runs.
TEST_F(ManagerTest, AStartUnderWayWhenTheProgramQuitsIsStoppedToo) {
  shPlugin(root(), "late", "echo up; while :; do sleep 1; done\n");
  auto& m = make();
  m.Scan();
  duringStart_ = [&] { m.StopAll(); };
  ASSERT_TRUE(m.Start("late"));
  ASSERT_TRUE(status("late", "stopped"));
  EXPECT_THAT(get("late").Log.back(), HasSubstr(" exited (code -1)"));
  EXPECT_EQ(get("late").Restarts, 0);
}

// Set in the environment of this program run as the program the next test kills: the plug-ins
// folder it runs.
constexpr const char* kProgramEnv = "VANTOREL_PLUGIN_TEST_PROGRAM";

// A program killed as a time limit or a crash kills it takes its plug-ins along, also one that
// never writes and so never finds its output gone.
TEST(PluginProgram, APluginEndsWithItsProgramHoweverItEnds) {
  if (const std::string folder = base::Getenv(kProgramEnv); !folder.empty()) {
    // As the program: starts the plug-in and waits to be killed.
    const auto off = [](const std::string&) { return std::pair{false, false}; };
    Manager m(folder, nullptr, off, [](const std::string&, bool) { return base::Ok(); });
    m.Scan();
    if (!m.Start("quiet")) std::_Exit(1);
    ::pause();
    std::_Exit(0);
  }
  // The program is this test run again, killed as a time limit kills it.
  testutil::TempDir dir;
  // Tells its id, then neither reads nor writes.
  shPlugin(dir.path(), "quiet", "echo $$ > pid.new && mv pid.new pid && exec sleep 1000\n");
  EXPECT_TRUE(testutil::ChildEndsWithItsKilledOwner(
      "PluginProgram.*", std::string(kProgramEnv) + "=" + dir.path(), dir.File("quiet/pid")));
}

TEST_F(ManagerTest, OutputIsCutAndKeptShort) {
  // 100 lines of 1,000 bytes whose 400-byte cut falls inside a two-byte character, then one
  // line of 3 MiB, then a last line without a line end; the process must not block.
  shPlugin(root(), "chatty",
           "i=0; while [ $i -lt 100 ]; do printf '%0399d\\303\\251%0599d\\r\\n' $i 0; i=$((i+1)); "
           "done; head -c 3145728 /dev/zero | tr '\\0' z; printf '\\nla\\033[1ms\\302\\233t'\n");
  auto& m = make();
  m.Scan();
  ASSERT_TRUE(m.Start("chatty"));
  ASSERT_TRUE(status("chatty", "exited"));
  const State s = get("chatty");
  ASSERT_EQ(s.Log.size(), Manager::kLogLines);
  EXPECT_THAT(s.Log.back(), HasSubstr(" exited (code 0)"));
  EXPECT_EQ(s.Log[s.Log.size() - 2].substr(8), " la[1mst");  // controls are dropped
  EXPECT_EQ(s.Log[s.Log.size() - 3].substr(8), " " + std::string(400, 'z') + "…");
  const std::string cut = s.Log[s.Log.size() - 4].substr(9);
  EXPECT_EQ(cut, std::string(396, '0') + "099…");  // the split character is left out
  EXPECT_EQ(s.Log[0].substr(9, 399), std::string(396, '0') + "023");
}

TEST_F(ManagerTest, RescanWhileRunningKeepsRunTimeFacts) {
  shPlugin(root(), "keep", "echo hi; read line < \"$VANTOREL_PLUGIN_DIR/go\"\n");
  ASSERT_EQ(::mkfifo((root() + "/keep/go").c_str(), 0600), 0);
  auto& m = make();
  m.Scan();
  ASSERT_TRUE(m.Start("keep"));
  EXPECT_TRUE(m.Start("keep"));  // already running: nothing happens
  ASSERT_TRUE(status("keep", "running"));
  const State before = get("keep");
  writeFile(root() + "/keep/plugin.json",
            R"({"id":"keep","name":"Renamed","command":"sh","args":["${dir}/run.sh"]})");
  m.Scan();
  State after = get("keep");
  EXPECT_EQ(after.Name, "Renamed");
  EXPECT_EQ(after.PID, before.PID);
  EXPECT_EQ(after.Started, before.Started);
  EXPECT_EQ(after.Status, "running");
  // Its folder's manifest vanishes: listed while it runs, dropped after it ended and a rescan.
  std::filesystem::remove(root() + "/keep/plugin.json");
  m.Scan();
  EXPECT_EQ(get("keep").Status, "running");
  release("keep");
  ASSERT_TRUE(status("keep", "exited"));
  m.Scan();
  EXPECT_TRUE(m.List().empty());
}

}  // namespace
}  // namespace vantorel::plugins
