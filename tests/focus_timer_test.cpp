// The Focus Timer example as the program ships it: written into a plug-in folder from the
// embedded files, started by the plug-in manager, connected to the real plug-in host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "plugins/host.h"
#include "plugins/manager.h"
#include "plugins/testing/fakes.h"
#include "plugins/testing/runtime_dir.h"
#include "testutil/eventually.h"
#include "testutil/temp_dir.h"
#include "web/examples/example_plugins.h"

namespace vantorel {
namespace {

using ::testing::HasSubstr;

// Writes every embedded example file into root/folder in binary mode; exactly one example is
// expected, and the returned path names its folder.
std::string seed(const std::string& root) {
  auto examples = web::ExamplePlugins();
  EXPECT_EQ(examples.size(), 1u);
  for (const auto& [folder, files] : examples) {
    std::filesystem::create_directories(root + "/" + folder);
    for (const auto& [name, bytes] : files) {
      std::ofstream(root + "/" + folder + "/" + name, std::ios::binary) << bytes;
    }
  }
  return root + "/focus-timer";
}

// Returns "" for a missing key or a value that is not a string.
std::string text(const data::Store& s, const std::string& key) {
  auto v = s.Get(key);
  return v && v->IsString() ? v->AsString() : "";
}

TEST(FocusTimer, PublishesItsValuesWhileConnected) {
  plugins::testing::RuntimeDir rt;
  testutil::TempDir data;
  const std::string dir = seed(data.path());
  data::Store store;
  plugins::testing::FakeEngine engine;
  plugins::Host host("1.0.2", store, nullptr, nullptr, &engine, nullptr);
  base::CancelSource root;
  host.Start(root.Ctx());

  std::string pipe = "vantorel-studio";
  // The environment callback reads pipe by reference, so a later change to pipe reaches the next
  // Start.
  plugins::Manager m(
      data.path(), [&] { return std::vector<std::string>{"VANTOREL_PIPE=" + pipe}; }, nullptr,
      nullptr);
  m.Scan();
  auto list = m.List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ID, "focus-timer");
  EXPECT_EQ(list[0].Name, "Focus Timer");
  // Not enabled after a scan; Start runs it regardless.
  EXPECT_FALSE(list[0].Enabled);
  ASSERT_TRUE(m.Start("focus-timer"));

  ASSERT_TRUE(testutil::Eventually([&] { return text(store, "focus.state") == "Focus"; }));
  auto sessions = host.Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].App, "Focus Timer");
  EXPECT_EQ(sessions[0].Version, "1.0.0");
  EXPECT_EQ(sessions[0].Role, "studio");
  // The matching PID ties the host session to the process the manager started.
  EXPECT_EQ(sessions[0].PID, m.List()[0].PID);
  const auto snap = store.Snapshot();
  for (std::string key : {"focus.state", "focus.left", "focus.clock", "focus.round", "focus.bar"}) {
    ASSERT_EQ(snap.count(key), 1u) << key;
    EXPECT_EQ(snap.at(key).source, "plugin:" + sessions[0].ID);
  }
  // Up to two seconds may have gone by since start, so the countdown can read 24:58.
  EXPECT_THAT(text(store, "focus.clock"), ::testing::AnyOf("25:00", "24:59", "24:58"));
  EXPECT_EQ(store.Get("focus.round"), base::json::Value(1.0));
  EXPECT_EQ(store.Get("focus.bar"), base::json::Value(0.0));
  ASSERT_TRUE(testutil::Eventually([&] {
    auto l = m.List()[0].Log;
    // The second log line carries the host version passed to Host above.
    return l.size() >= 2 && l[1].ends_with(" connected to Vantorel Studio 1.0.2");
  }));

  // Ended, it takes its values with it.
  ASSERT_TRUE(m.Stop("focus-timer"));
  ASSERT_TRUE(testutil::Eventually([&] { return m.List()[0].Status == "stopped"; }));
  // Values published by a plug-in go from the store once its session ends.
  ASSERT_TRUE(testutil::Eventually([&] { return !store.Get("focus.state").has_value(); }));
  EXPECT_TRUE(host.Sessions().empty());

  // With nobody on its pipe it says so and keeps trying.
  pipe = "nobody-serves-this";
  ASSERT_TRUE(m.Start("focus-timer"));
  ASSERT_TRUE(testutil::Eventually([&] {
    const auto log = m.List()[0].Log;
    for (const auto& line : log) {
      if (line.find("focus timer: cannot connect to ") != std::string::npos &&
          line.ends_with(" - retrying in 5 s")) {
        return true;
      }
    }
    return false;
  }));
  // Failing to connect does not end the process; it stays running while it retries.
  EXPECT_EQ(m.List()[0].Status, "running");
  m.StopAll();
  ASSERT_TRUE(testutil::Eventually([&] { return m.List()[0].Status == "stopped"; }));
}

// The clock text and the progress bar as the script computes them (halves round to even).
TEST(FocusTimer, ClockAndBarTexts) {
  testutil::TempDir data;
  const std::string dir = seed(data.path());
  // bar_of takes seconds left and the total: bar_of(45, 120) is 100 × (1 − 45/120) = 62.5, printed
  // 62, and bar_of(75, 120) is 37.5, printed 38, halves going to the even side; bar_of(20, 60) is
  // 66.7, printed 67.
  const std::string cmd =
      "perl -e 'require $ARGV[0]; print join q(,), clock_text(75), clock_text(9), "
      "clock_text(1500), bar_of(1500, 1500), bar_of(0, 60), bar_of(45, 120), bar_of(75, 120), "
      "bar_of(20, 60)' " +
      dir + "/plugin.pl";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  // Zeroed, with one byte kept back, so at most 255 bytes are read.
  char buf[256] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  // pclose returns perl's exit status, so 0 means the script loaded and ran.
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_EQ(std::string(buf, n), "1:15,0:09,25:00,0,100,62,38,67");
}

}  // namespace
}  // namespace vantorel
