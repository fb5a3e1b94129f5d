/*
 * Tests version parsing and comparison, the instance file's format and mode, and every
 * second-start path. The second-start tests run against a testutil::RecordingServer that answers
 * with set statuses and records each request. A fake clock, advanced by a helper thread, keeps the
 * take-over waits short. The last test checks that a Once body runs a single time while concurrent
 * callers block until it finishes.
 */
#include "app/instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/studio.h"
#include "base/file.h"
#include "testutil/recording_server.h"
#include "testutil/temp_dir.h"

namespace vantorel::app {
namespace {

TEST(Versions, ParseAndCompare) {
  using V = std::array<int64_t, 3>;
  struct Case {
    const char* text;
    std::optional<V> want;
  };
  // A leading v and suffixes after -, + or a space are accepted, and short versions are padded
  // with zeros. A capital V, a leading minus, empty parts or four parts give nullopt.
  const Case parse[] = {
      {"1.0.2", V{1, 0, 2}},     {"v1.0.2", V{1, 0, 2}},    {"1.0.2-beta", V{1, 0, 2}},
      {"  1.0.2  ", V{1, 0, 2}}, {"1.0.2+abc", V{1, 0, 2}}, {"1.2", V{1, 2, 0}},
      {"7", V{7, 0, 0}},         {"1.0.2 x", V{1, 0, 2}},   {"1.0.2.1", std::nullopt},
      {"1.x", std::nullopt},     {"", std::nullopt},        {"V1.0", std::nullopt},
      {"1..2", std::nullopt},    {"-1.0", std::nullopt},    {"1.0.", std::nullopt},
  };
  for (const auto& c : parse) EXPECT_EQ(parseVersion(c.text), c.want) << c.text;

  struct Older {
    const char *a, *b;
    bool want;
  };
  const Older older[] = {
      {"1.0.1", "1.0.2", true},  {"1.0", "1.0.2", true},      {"1.0.10", "1.0.2", false},
      {"1.0.2", "1.0.2", false}, {"v1.0.2", "1.0.2", false},  {"0.9.9", "1.0.0", true},
      {"1.x", "1.0.2", false},   {"1.0.2", "1.0.2.1", false}, {"2.0", "1.9.9", false},
  };
  for (const auto& c : older) EXPECT_EQ(olderVersion(c.a, c.b), c.want) << c.a << " " << c.b;
}

TEST(Instance, FileIsCompactInPlaceAndPrivate) {
  testutil::TempDir dir;
  const std::string path = dir.File("instance.json");
  // A 0644 file from an earlier start must come out 0600 after writeInstance, which exercises its
  // fchmod.
  ASSERT_TRUE(base::WriteFileAtomic(path, "old", 0644));
  ::chmod(path.c_str(), 0644);
  writeInstance(dir.path(), 47824, "tok", 99, "1.0.2", "/opt/v s/studio");
  EXPECT_EQ(*base::ReadFile(path),
            R"({"port":47824,"token":"tok","pid":99,"version":"1.0.2","exe":"/opt/v s/studio"})");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A rewrite with empty version and exe leaves both keys out, and reading the file back gives an
  // empty version.
  writeInstance(dir.path(), 1, "t", 2, "", "");
  EXPECT_EQ(*base::ReadFile(path), R"({"port":1,"token":"t","pid":2})");
  auto in = readInstance(dir.path());
  ASSERT_TRUE(in);
  EXPECT_EQ(in->port, 1);
  EXPECT_EQ(in->version, "");
}

// What the old program received, one "METHOD /path body" each; every request must carry the
// token and the JSON content type.
std::vector<std::string> sent(const testutil::RecordingServer& srv) {
  std::vector<std::string> out;
  for (const auto& r : srv.Requests()) {
    EXPECT_EQ(r.token, "tk") << r.target;
    EXPECT_EQ(r.contentType, "application/json") << r.target;
    out.push_back(r.method + " " + r.target + " " + r.body);
  }
  return out;
}

// Every request of the take-over and of showing the running program, against a recording
// stand-in for the old instance: GET or POST, each carries the body "{}".
TEST(Instance, SecondStartDecisions) {
  struct Case {
    const char* name;
    std::string file;   // instance.json; "" for none
    std::string state;  // the running program's /api/state
    int quitStatus;
    // single() returns true only on its third call, and only when lockFrees, so a successful
    // take-over takes three rounds. Otherwise all 50 tries run.
    bool lockFrees;  // SingleInstance succeeds after the quit
    SecondStartIn in;
    bool showWorks;
    bool goOn;
    std::string box;
    std::vector<std::string> sent;
  };
  const std::string older =
      "An older Vantorel Studio (1.0.1) is still running and didn't close.\n\nRight-click its "
      "icon next to the clock and choose Quit, then start this one (1.0.2) again.";
  const std::string already =
      "Vantorel Studio is already running. Look for its icon next to the clock.";
  const std::string state = "GET /api/state {}", quit = "POST /api/quit {}",
                    show = "POST /api/show-window {}";
  // In each row, PORT in the instance.json text is replaced by the recording server's port. The
  // expected requests list what the old program should receive, in order.
  const Case cases[] = {
      {"older, version from state, quits",
       R"({"port":PORT,"token":"tk","pid":7})",
       R"({"version":"1.0.1"})",
       200,
       true,
       {},
       true,
       true,
       "",
       {state, quit}},
      {"older in the file, quits",
       R"({"port":PORT,"token":"tk","pid":7,"version":"0.9"})",
       "{}",
       200,
       true,
       {},
       true,
       true,
       "",
       {quit}},
      {"same version from state shows",
       R"({"port":PORT,"token":"tk","pid":7})",
       R"({"version":"1.0.2"})",
       200,
       true,
       {},
       true,
       false,
       "",
       {state, show}},
      {"no version anywhere shows",
       R"({"port":PORT,"token":"tk","pid":7})",
       "{}",
       200,
       true,
       {},
       true,
       false,
       "",
       {state, show}},
      {"same version shows",
       R"({"port":PORT,"token":"tk","pid":7,"version":"1.0.2"})",
       "{}",
       200,
       true,
       {},
       true,
       false,
       "",
       {show}},
      {"same version, background",
       R"({"port":PORT,"token":"tk","pid":7,"version":"1.0.2"})",
       "{}",
       200,
       true,
       {.background = true},
       true,
       false,
       "",
       {}},
      {"same version, show fails",
       R"({"port":PORT,"token":"tk","pid":7,"version":"1.0.2"})",
       "{}",
       200,
       true,
       {},
       false,
       false,
       already,
       {show}},
      {"same version, show fails, piped",
       R"({"port":PORT,"token":"tk","pid":7,"version":"1.0.2"})",
       "{}",
       200,
       true,
       {.piped = true},
       false,
       false,
       "",
       {show}},
      {"older refuses to quit",
       R"({"port":PORT,"token":"tk","pid":7,"version":"1.0.1"})",
       "{}",
       401,
       true,
       {},
       false,
       false,
       older,
       {quit, show}},
      {"older keeps the lock",
       R"({"port":PORT,"token":"tk","pid":7,"version":"1.0.1"})",
       "{}",
       200,
       false,
       {},
       false,
       false,
       older,
       {quit, show}},
      {"no file", "", "{}", 200, true, {}, false, false, already, {}},
      {"port zero",
       R"({"port":0,"token":"tk","pid":7,"version":"1.0.1"})",
       "{}",
       200,
       true,
       {},
       false,
       false,
       already,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    testutil::RecordingServer old;
    old.Reply("GET /api/state", {200, c.state});
    old.Reply("POST /api/quit", {c.quitStatus, "{}"});
    old.Reply("POST /api/show-window", {c.showWorks ? 200 : 503, R"({"ok":true})"});
    old.Start();
    std::string file = c.file;
    if (auto at = file.find("PORT"); at != std::string::npos) {
      file.replace(at, 4, std::to_string(old.port()));
    }
    if (!file.empty()) {
      ASSERT_TRUE(base::WriteFileAtomic(dir.File("instance.json"), file));
    }
    base::FakeClock clock;
    std::vector<std::string> logs;
    int tries = 0;
    // This start is 1.0.2: newer than 1.0.1 and 0.9, equal to 1.0.2. That decides whether a quit
    // is requested.
    TakeOverEnv env{"1.0.2",
                    [&] {
                      ++tries;
                      return c.lockFrees && tries == 3;
                    },
                    [&](std::string_view l) { logs.emplace_back(l); }, &clock};
    // The waits run on the fake clock; a helper moves it on.
    std::atomic<bool> done{false};
    // Whenever a thread sleeps on the fake clock, the ticker moves it 300 ms, the length of one
    // take-over wait, so each wait ends at once. It stops when done is set, and the jthread joins
    // at scope exit.
    std::jthread ticker([&] {
      while (!done) {
        if (clock.WaitForSleepers(1, std::chrono::milliseconds(20))) {
          clock.Advance(std::chrono::milliseconds(300));
        }
      }
    });
    // showExisting is the real show callback, so show requests reach the recording server.
    SecondStart s = decideSecondStart(dir.path(), c.in, env, showExisting);
    done = true;
    EXPECT_EQ(s.goOn, c.goOn);
    EXPECT_EQ(s.box, c.box);
    EXPECT_EQ(sent(old), c.sent);
    if (c.goOn) {
      // A successful take-over logs two lines: the asking-to-quit line, then the took-over line.
      ASSERT_EQ(logs.size(), 2u);
      EXPECT_EQ(logs[1].rfind("took over from Vantorel Studio ", 0), 0u) << logs[1];
      EXPECT_NE(logs[1].find("(pid 7)"), std::string::npos);
    }
    if (c.quitStatus == 401) {
      // After the asking-to-quit line, the refusal is logged with its status text.
      ASSERT_EQ(logs.size(), 2u);
      EXPECT_EQ(logs[1], "take over: 401 Unauthorized");
    }
    if (!c.lockFrees) {
      // With the lock never freed, single() is polled once per round for all 50 rounds.
      EXPECT_EQ(tries, 50);
    }
  }
}

TEST(Instance, ShowExistingAsksTheRunningProgram) {
  testutil::TempDir dir;
  testutil::RecordingServer r;
  r.Reply("POST /api/show-window", {200, R"({"ok":true})"});
  r.Start();
  // With no instance.json yet, showExisting returns false without sending any request.
  EXPECT_FALSE(showExisting(dir.path()));
  ASSERT_TRUE(
      base::WriteFileAtomic(dir.File("instance.json"),
                            R"({"port":)" + std::to_string(r.port()) + R"(,"token":"tk","pid":7})"));
  EXPECT_TRUE(showExisting(dir.path()));
  EXPECT_EQ(sent(r), std::vector<std::string>{"POST /api/show-window {}"});
}

// Replies are read up to 1 MiB; any status but 200 is the error, whatever the body's size.
TEST(Instance, CallReadsTheReplyUpToItsLimit) {
  testutil::RecordingServer r;
  // The replies are 5000 bytes over 1 MiB. The 200 reply comes back cut at exactly 1 MiB, and the
  // 500 reply fails with its status text despite the large body.
  const std::string big((1u << 20) + 5000, 'x');
  r.Reply("GET /api/state", {200, big});
  r.Reply("GET /api/big-refusal", {500, big});
  r.Start();
  const Instance in{r.port(), "tk", 7, "", ""};
  auto got = callInstance(in, "GET", "/api/state");
  ASSERT_TRUE(got) << got.error().What();
  EXPECT_EQ(*got, big.substr(0, 1u << 20));
  auto refused = callInstance(in, "GET", "/api/big-refusal");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().What(), "500 Internal Server Error");
  EXPECT_EQ(sent(r), (std::vector<std::string>{"GET /api/state {}", "GET /api/big-refusal {}"}));
}

TEST(Quit, BodyRunsOnceAndLateCallersWait) {
  std::atomic<int> runs{0};
  std::atomic<bool> finished{false};
  std::mutex gate;
  // The gate is locked before the threads start, so the body blocks until all 8 callers have
  // arrived. Any caller that returns while finished is still false counts as early.
  gate.lock();
  Once quit([&] {
    ++runs;
    std::lock_guard lk(gate);  // held until every caller has arrived
    finished = true;
  });
  std::atomic<int> returnedEarly{0};
  std::atomic<int> arrived{0};
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < 8; ++i) {
      callers.emplace_back([&] {
        ++arrived;
        quit();
        if (!finished) ++returnedEarly;
      });
    }
    while (arrived < 8) std::this_thread::yield();
    // Leaving the block joins every jthread, so the checks below see every caller's result.
    gate.unlock();
  }
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(returnedEarly.load(), 0);
}

}  // namespace
}  // namespace vantorel::app
