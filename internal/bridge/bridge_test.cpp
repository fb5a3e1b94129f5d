#include "bridge/bridge.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <thread>

#include "base/file.h"
#include "base/process.h"
#include "testutil/eventually.h"
#include "testutil/killed_owner.h"
#include "testutil/recording_server.h"
#include "testutil/temp_dir.h"

namespace vantorel::bridge {
namespace {

using testutil::CannedReply;

TEST(Instance, ReadInstance) {
  testutil::TempDir dir;
  struct Case {
    const char* content;  // nullptr: no file
    const char* error;
  } cases[] = {
      {nullptr, "Vantorel Studio is not running"},
      {"not json", "Vantorel Studio's instance.json is unreadable"},
      {R"({"port":0,"token":"t"})", "Vantorel Studio's instance.json is unreadable"},
      {R"({"port":"1","token":"t"})", "Vantorel Studio's instance.json is unreadable"},
      // A pid that is gone: a crashed instance's leftover.
      {R"({"port":4000,"token":"t","pid":2147483000})", "Vantorel Studio is not running"},
  };
  for (const auto& c : cases) {
    std::remove(dir.File("instance.json").c_str());
    if (c.content != nullptr) {
      ASSERT_TRUE(base::WriteFileAtomic(dir.File("instance.json"), c.content));
    }
    auto r = readInstance(dir.path());
    ASSERT_FALSE(r) << (c.content ? c.content : "none");
    EXPECT_EQ(r.error().What(), c.error);
  }
  ASSERT_TRUE(base::WriteFileAtomic(
      dir.File("instance.json"), R"({"port":4000,"token":"abc","pid":)" + std::to_string(getpid()) +
                                     R"(,"exe":"x","version":"1"})"));
  auto r = readInstance(dir.path());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->port, 4000);
  EXPECT_EQ(r->token, "abc");
}

TEST(Client, RequestsAndAnswers) {
  testutil::TempDir dir;
  testutil::RecordingServer srv;
  srv.Reply("GET /api/ok", {200, R"({"a":1})"});
  srv.Reply("POST /api/ai/status", {400, R"({"error":"state is required"})"});
  srv.Reply("GET /api/plain", {503, "busy"});
  srv.Reply("GET /api/auth", {401, R"({"error":"unauthorized"})"});
  srv.Reply("GET /api/big", {200, std::string(5u << 20, 'x')});
  srv.Start();
  srv.WriteInstance(dir.path(), "tok");
  client c(dir.path(), std::chrono::milliseconds(5000));
  auto ok = c.call("GET", "/api/ok");
  ASSERT_TRUE(ok) << ok.error().What();
  EXPECT_EQ(*ok, R"({"a":1})");
  EXPECT_EQ(c.call("POST", "/api/ai/status", base::json::Map({{"x", 1}})).error().What(),
            "state is required");
  EXPECT_EQ(c.call("GET", "/api/plain").error().What(), "503 Service Unavailable");
  EXPECT_EQ(c.call("GET", "/api/auth").error().What(), "unauthorized");
  EXPECT_EQ(c.call("POST", "/api/nope", std::string("raw <bytes>")).error().What(), "no route");
  auto big = c.call("GET", "/api/big");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size(), kMaxAnswer);

  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 6u);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.token, "tok");
    EXPECT_EQ(r.contentType, "application/json");
    EXPECT_EQ(r.host, "127.0.0.1:" + std::to_string(srv.port()));
  }
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_EQ(reqs[1].body, R"({"x":1})");
  EXPECT_EQ(reqs[4].body, "raw <bytes>");
}

TEST(Client, ForgetsTheInstanceAfterAFailure) {
  testutil::TempDir dir;
  int closedPort;
  {
    testutil::RecordingServer gone;
    gone.Start();
    closedPort = gone.port();
  }
  ASSERT_TRUE(
      base::WriteFileAtomic(dir.File("instance.json"),
                            R"({"port":)" + std::to_string(closedPort) + R"(,"token":"old"})"));
  client c(dir.path(), std::chrono::milliseconds(2000));
  // The instance restarted on another port: the first call fails, the second reads anew.
  testutil::RecordingServer now;
  now.Reply("GET /api/mcp/status", {200, "{}"});
  now.Start();
  EXPECT_EQ(c.call("GET", "/api/mcp/status").error().What(),
            "could not reach Vantorel Studio: is it running?");
  now.WriteInstance(dir.path(), "new");
  ASSERT_TRUE(c.call("GET", "/api/mcp/status"));
  EXPECT_EQ(now.Requests().at(0).token, "new");
}

TEST(Client, TimeOutWhileTheProgramHolds) {
  testutil::TempDir dir;
  testutil::RecordingServer srv;
  srv.Reply("POST /api/ai/hook", {200, "{}", true});
  srv.Start();
  srv.WriteInstance(dir.path(), "t");
  client c(dir.path(), std::chrono::milliseconds(200));
  EXPECT_EQ(c.call("POST", "/api/ai/hook", std::string("{}")).error().What(),
            "could not reach Vantorel Studio: is it running?");
  srv.Release();
}

// Sleeps return at once and are written down, so the polling is seen exactly.
struct SleepLog : base::Clock {
  std::vector<std::chrono::milliseconds> sleeps;
  std::function<void()> onSleep;
  base::WallTime Now() const override { return base::WallTime{}; }
  base::MonoTime Mono() const override { return base::MonoTime{}; }
  base::WaitResult Sleep(const base::Context&, base::Duration d, base::Wake*) override {
    sleeps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
    if (onSleep) onSleep();
    return base::WaitResult::Elapsed;
  }
};

TEST(Client, EnsureRunningStartsOnlyWithoutAnInstance) {
  testutil::TempDir dir;
  testutil::RecordingServer srv;
  srv.Start();
  SleepLog clock;
  client c(dir.path(), std::chrono::milliseconds(1000), clock);
  int starts = 0;
  c.start = [&] {
    ++starts;
    return true;
  };
  // Nobody comes up: 40 polls 250 ms apart, then it gives up.
  ensureRunning(c);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(clock.sleeps,
            std::vector<std::chrono::milliseconds>(40, std::chrono::milliseconds(250)));

  // It comes up during the third wait: then 500 ms more for its start-up.
  clock.sleeps.clear();
  clock.onSleep = [&] {
    if (clock.sleeps.size() == 3) srv.WriteInstance(dir.path(), "t");
  };
  ensureRunning(c);
  EXPECT_EQ(starts, 2);
  using ms = std::chrono::milliseconds;
  EXPECT_EQ(clock.sleeps, (std::vector<ms>{ms(250), ms(250), ms(250), ms(500)}));

  ensureRunning(c);
  EXPECT_EQ(starts, 2) << "running: nothing started";

  // A start that fails gives up at once.
  std::remove(dir.File("instance.json").c_str());
  clock.sleeps.clear();
  c.start = [] { return false; };
  ensureRunning(c);
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST(Chain, PreviousStatusLineCommands) {
  struct Case {
    const char* name;
    std::string command;
    std::string want;
  } cases[] = {
      {"two CRLF lines", R"(printf 'one\r\ntwo\r\n')", "one\r\ntwo"},
      {"reads the input", "cat; echo", "{\"in\":1}"},
      {"fails after printing", "echo partial; exit 3", "partial"},
      {"fails silently", "exit 1", ""},
      {"prints nothing", "true", ""},
      {"noisy", "yes aaaa | head -c 200000 | tr -d '\\n'; echo >&2 errors",
       std::string(kChainedMax, 'a')},
      {"not found", "/no/such/command", ""},
  };
  // The deadline is on a clock that never moves: a slow start on a loaded machine is no failure.
  base::FakeClock clock;
  const auto run = [&](const std::string& command, const std::string& input) {
    return runChained(command, input, std::chrono::seconds(5), clock);
  };
  for (const auto& c : cases) {
    std::string got = run(c.command, "{\"in\":1}");
    EXPECT_TRUE(got == c.want) << c.name << ": " << got.size() << " bytes: " << got.substr(0, 80);
  }
  // A command that never reads its (large) input: no SIGPIPE takes this process down.
  const std::string big(1u << 20, 'x');
  for (int i = 0; i < 5; ++i) EXPECT_EQ(run("echo fine", big), "fine");
}

// A process that is gone or only a zombie waiting to be collected.
bool dead(int pid) {
  auto stat = base::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  size_t paren = stat->rfind(')');
  return paren != std::string::npos && paren + 2 < stat->size() && (*stat)[paren + 2] == 'Z';
}

TEST(Chain, TheDeadlineKillsTheWholeGroup) {
  testutil::TempDir dir;
  const std::string pidFile = dir.File("pid"), printed = dir.File("printed");
  // The background child writes its pid; the shell prints once it sees it, then marks that it
  // did. The deadline runs on a fake clock that moves only once both files are there, so a
  // slow start on a loaded machine changes nothing.
  const std::string cmd = "sh -c 'echo $$ > " + pidFile + "; exec sleep 30' & while [ ! -s " +
                          pidFile + " ]; do sleep 0.01; done; printf early; touch " + printed +
                          "; sleep 30";
  base::FakeClock clock;
  std::string got;
  std::jthread run([&] { got = runChained(cmd, "", std::chrono::seconds(2), clock); });
  const auto there = [](const std::string& path) { return base::ReadFile(path).has_value(); };
  const bool started = testutil::Eventually([&] { return there(pidFile) && there(printed); },
                                            std::chrono::seconds(60));
  const bool timed = clock.WaitForSleepers(1);
  clock.Advance(std::chrono::seconds(2));
  run.join();
  ASSERT_TRUE(started) << "both shells started";
  ASSERT_TRUE(timed) << "the deadline waits on the clock";
  EXPECT_EQ(got, "early");
  auto pid = base::ReadFile(pidFile);
  ASSERT_TRUE(pid);
  // SIGKILL lands asynchronously: wait (bounded) for the child to be gone or a zombie.
  const int child = std::stoi(*pid);
  EXPECT_TRUE(testutil::Eventually([&] { return dead(child); }))
      << "the background child died with the group";
  // The real clock's deadline, with nothing printed.
  EXPECT_EQ(runChained("sleep 30", "", std::chrono::milliseconds(100)), "");
}

TEST(Chain, WhatTheCommandLeftRunningEndsWithIt) {
  testutil::TempDir dir;
  const std::string pidFile = dir.File("pid");
  // The background child keeps no pipe of the bridge: only the group's end takes it along.
  const std::string cmd = "sh -c 'echo $$ > " + pidFile + ".new && mv " + pidFile + ".new " +
                          pidFile + "; exec sleep 1000' >/dev/null & while [ ! -s " + pidFile +
                          " ]; do sleep 0.01; done; echo done";
  base::FakeClock clock;
  EXPECT_EQ(runChained(cmd, "", std::chrono::seconds(5), clock), "done");
  auto pid = base::ReadFile(pidFile);
  ASSERT_TRUE(pid);
  const int child = std::stoi(*pid);
  const bool ended = testutil::Eventually([&] { return dead(child); });
  if (!ended) ::kill(child, SIGKILL);
  EXPECT_TRUE(ended) << "the background child ended with the command";
}

// Set in the environment of this program run as the bridge the next test kills: the folder
// where its chained command writes an id.
constexpr const char* kBridgeEnv = "VANTOREL_CHAIN_TEST_BRIDGE";

// Whose id the killed bridge's command writes: the shell that runs it, or a child it starts.
class KilledBridge : public ::testing::TestWithParam<bool> {};

// A bridge killed while its chained command runs takes the command along, as its deadline
// cannot, with the children the command started. The bridge is this test run again.
TEST_P(KilledBridge, TakesItsCommandAlong) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  if (const std::string folder = base::Getenv(kBridgeEnv); !folder.empty()) {
    const std::string writes = "echo $$ > pid.new && mv pid.new pid && exec sleep 1000";
    (void)runChained(
        "cd '" + folder + "' && " + (GetParam() ? "sh -c '" + writes + "' & wait" : writes), "",
        std::chrono::hours(1));
    std::_Exit(1);
  }
  testutil::TempDir dir;
  EXPECT_TRUE(testutil::ChildEndsWithItsKilledOwner(
      name, std::string(kBridgeEnv) + "=" + dir.path(), dir.File("pid")));
}

INSTANTIATE_TEST_SUITE_P(Chain, KilledBridge, ::testing::Bool(), [](const auto& info) {
  return info.param ? std::string("ItsChild") : std::string("TheCommand");
});

TEST(StatusLine, ItsOwnLineWhenNoPreviousCommandAnswers) {
  EXPECT_EQ(statusLineText("not json", ""), "");
  EXPECT_EQ(statusLineText(R"({"model":{"display_name":"Opus"}})", ""), "Opus");
  // Terminal sequences in the tool's input never reach the terminal.
  EXPECT_EQ(
      statusLineText(R"({"model":{"display_name":"O\u001b]0;pwned\u0007p\u001b[2Jus\u009b"}})", ""),
      "O]0;pwnedp[2Jus");
  EXPECT_EQ(statusLineText(R"({"model":{"display_name":"Opus"}})", "true"), "Opus");
  EXPECT_EQ(statusLineText(R"({"model":{"display_name":"Opus"}})", "echo mine"), "mine");
}

}  // namespace
}  // namespace vantorel::bridge
