// The built program run for real in its bridge modes, against a recording server standing in
// for the running instance.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/process.h"
#include "testutil/kill_after.h"
#include "testutil/loopback_only.h"
#include "testutil/recording_server.h"
#include "testutil/temp_dir.h"

namespace {

using namespace vantorel;

struct Ran {
  int code = -1;
  std::string out;
};

// Runs the program with the arguments, the input on a pipe and a home of its own; a child that
// hangs is killed at the limit and its output so far shows in the failure.
Ran run(const std::vector<std::string>& args, const std::string& input, const std::string& home,
        const std::string& dataHome) {
  // Only these two variables are set for the child, so each run finds the program's files under
  // the test's own temporary folders.
  base::ProcessSpec spec;
  spec.argv = {STUDIO_BIN};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = {"HOME=" + home, "VANTOREL_STUDIO_HOME=" + dataHome};
  spec.death_signal = SIGKILL;  // ends with this test however it ends
  Ran r;
  auto p = base::Process::Start(spec);
  EXPECT_TRUE(p.has_value());
  if (!p) return r;
  // The kill timer is armed before the write, so a child that never reads its input or never exits
  // is still ended; Killed() is checked only after Wait.
  testutil::KillAfter hung(**p);
  (void)(*p)->Write(input);  // a child that stops reading ends the write; its answer tells
  (*p)->CloseStdin();
  char buf[4096];
  // Standard output is drained to end of file before Wait, since a child blocked on a full output
  // pipe would never exit; a failed read also ends the loop.
  for (;;) {
    auto n = (*p)->Read(buf, sizeof buf);
    if (!n || *n == 0) break;
    r.out.append(buf, *n);
  }
  r.code = (*p)->Wait();
  EXPECT_FALSE(hung.Killed()) << "the program did not end; it printed:\n" << r.out;
  return r;
}

// Each test gets a fresh home and data folder and a recording server that answers 200 with
// {"ok":true} on both bridge endpoints; the replies are set before Start.
struct Bridge : ::testing::Test {
  testutil::TempDir home;
  testutil::TempDir data;
  testutil::RecordingServer srv;
  void SetUp() override {
    srv.Reply("POST /api/ai/hook", {200, R"({"ok":true})"});
    srv.Reply("POST /api/ai/statusline", {200, R"({"ok":true})"});
    srv.Start();
  }
  Ran go(const std::vector<std::string>& args, const std::string& input) {
    return run(args, input, home.path(), data.path());
  }
  // Writes the saved earlier status-line entry that the program chains to; the command goes into
  // the JSON text unescaped, so callers pass plain paths.
  void previous(const std::string& command) {
    ASSERT_TRUE(base::MakeDirs(home.path() + "/.claude"));
    ASSERT_TRUE(base::WriteFileAtomic(home.path() + "/.claude/statusline.before-vantorel.json",
                                      R"({"type":"command","command":")" + command + R"("})"));
  }
  // Sorted, so the result can be compared with an expected list whatever order the folder yields.
  std::vector<std::string> dataFiles() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(data.path()))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

const std::string kHook = R"({"session_id":"s","hook_event_name":"Stop","cwd":"/w/p"})";
// Model "Opus", cost 1.5 and 3 added lines; with no removed lines given, the printed line reads
// "Opus  |  $1.50  |  +3 -0".
const std::string kLine =
    R"({"session_id":"s","model":{"display_name":"Opus"},"cost":{"total_cost_usd":1.5,"total_lines_added":3}})";

TEST_F(Bridge, HookForwardsTheEventUnchanged) {
  srv.WriteInstance(data.path(), "tok");
  struct Case {
    std::vector<std::string> args;
    std::string target;
  } cases[] = {
      {{"--hook", "claude-code"}, "/api/ai/hook?agent=claude-code"},
      {{"--hook=My Agent&co"}, "/api/ai/hook?agent=My+Agent%26co"},
      {{"--data", "", "--hook", "x", "--statusline", "claude-code", "--mcp"},
       "/api/ai/hook?agent=x"},
  };
  // The second case shows the agent name form-encoded (space as +, & as %26); the third shows
  // --hook used while --statusline and --mcp also appear, and --data taking the folder.
  for (auto& c : cases) {
    for (auto& a : c.args)
      if (a.empty()) a = data.path();
    // Counting first lets each case check for exactly one new request.
    size_t before = srv.Requests().size();
    Ran r = go(c.args, kHook);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    auto reqs = srv.Requests();
    ASSERT_EQ(reqs.size(), before + 1);
    EXPECT_EQ(reqs.back().method, "POST");
    EXPECT_EQ(reqs.back().target, c.target);
    EXPECT_EQ(reqs.back().token, "tok");
    EXPECT_EQ(reqs.back().contentType, "application/json");
    EXPECT_EQ(reqs.back().body, kHook);
  }
  // Blank input: no request at all.
  Ran blank = go({"--hook", "claude-code"}, " \n\t");
  EXPECT_EQ(blank.code, 0);
  // Still 3, one from each case: whitespace-only input is not forwarded.
  EXPECT_EQ(srv.Requests().size(), 3u);
}

TEST_F(Bridge, HookInputIsCappedAtTwoMebibytes) {
  ::signal(SIGPIPE, SIG_IGN);  // the program stops reading at the cap and leaves
  srv.WriteInstance(data.path(), "tok");
  // 3u << 20 pad bytes make the input 3 MiB, above the 2 MiB cap (2u << 20 = 2097152 bytes).
  std::string big = "{\"hook_event_name\":\"x\",\"pad\":\"" + std::string(3u << 20, 'p') + "\"}";
  Ran r = go({"--hook", "claude-code"}, big);
  EXPECT_EQ(r.code, 0);
  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body.size(), 2u << 20);
  // The body is the first 2097152 bytes exactly, cut inside the pad and so no longer valid JSON,
  // and it is sent all the same.
  EXPECT_TRUE(reqs[0].body == big.substr(0, 2u << 20));
}

TEST_F(Bridge, HookWhileClosedOrStuck) {
  // No instance file has been written yet, so there is no server to reach.
  Ran closed = go({"--hook", "claude-code"}, kHook);
  EXPECT_EQ(closed.code, 0);
  EXPECT_EQ(closed.out, "");
  EXPECT_TRUE(dataFiles().empty()) << "nothing started, no log written";

  // The program takes the request and never answers: the hook gives up on its own.
  srv.Reply("POST /api/ai/hook", {200, "{}", true});
  srv.WriteInstance(data.path(), "tok");
  Ran stuck = go({"--hook", "claude-code"}, kHook);
  EXPECT_EQ(stuck.code, 0);
  // The request did arrive before the hook gave up on the held reply.
  EXPECT_EQ(srv.Requests().size(), 1u);
  srv.Release();
}

TEST_F(Bridge, StatusLinePrintsAndForwards) {
  srv.WriteInstance(data.path(), "tok");
  Ran r = go({"--statusline", "claude-code"}, kLine);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Opus  |  $1.50  |  +3 -0\n");
  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Unlike the hook, the status-line target carries no agent query.
  EXPECT_EQ(reqs[0].target, "/api/ai/statusline");
  EXPECT_EQ(reqs[0].body, kLine);
  EXPECT_EQ(reqs[0].token, "tok");

  Ran bad = go({"--statusline", "claude-code"}, "not json");
  EXPECT_EQ(bad.out, "\n");
  Ran empty = go({"--statusline", "claude-code"}, "");
  EXPECT_EQ(empty.out, "\n");
  // The count is 2: the good line and "not json" were forwarded, the empty input was not.
  EXPECT_EQ(srv.Requests().size(), 2u) << "empty input is not forwarded";
}

TEST_F(Bridge, StatusLineWhileClosedOrStuck) {
  Ran closed = go({"--statusline", "claude-code"}, kLine);
  EXPECT_EQ(closed.code, 0);
  // The line is built from the input alone, so it does not depend on reaching the server.
  EXPECT_EQ(closed.out, "Opus  |  $1.50  |  +3 -0\n");
  srv.Reply("POST /api/ai/statusline", {200, "{}", true});
  srv.WriteInstance(data.path(), "tok");
  Ran stuck = go({"--statusline", "claude-code"}, kLine);
  EXPECT_EQ(stuck.out, "Opus  |  $1.50  |  +3 -0\n");
  srv.Release();
}

TEST_F(Bridge, ChainedPreviousStatusLine) {
  testutil::TempDir scripts;
  struct Case {
    const char* name;
    std::string script;
    std::string out;
  } cases[] = {
      {"two lines", "printf 'first\\r\\nsecond\\r\\n'", "first\r\nsecond\n"},
      {"reads the input", "grep -o Opus", "Opus\n"},
      {"noisy", "yes nnnn | head -c 200000 | tr -d '\\n'; echo err >&2",
       std::string(65536, 'n') + "\n"},
      {"failing after text", "echo broken; exit 2", "broken\n"},
      {"failing silently", "exit 2", "Opus  |  $1.50  |  +3 -0\n"},
      {"silent", "true", "Opus  |  $1.50  |  +3 -0\n"},
  };
  for (const auto& c : cases) {
    std::string path = scripts.File(std::string(c.name) + ".sh");
    // Spaces in case names become underscores so the path runs as a command without quoting.
    for (char& ch : path)
      if (ch == ' ') ch = '_';
    // Mode 0755 and the shebang make the file runnable as the saved command.
    ASSERT_TRUE(base::WriteFileAtomic(path, "#!/bin/sh\n" + c.script + "\n", 0755));
    previous(path);
    Ran r = go({"--statusline", "claude-code"}, kLine);
    EXPECT_EQ(r.code, 0) << c.name;
    EXPECT_TRUE(r.out == c.out) << c.name << ": " << r.out.size()
                                << " bytes: " << r.out.substr(0, 80);
  }
}

TEST_F(Bridge, PipedHookWithoutArguments) {
  srv.WriteInstance(data.path(), "tok");
  // With no arguments, hook JSON on standard input is forwarded as a claude-code hook.
  Ran r = go({}, kHook);
  EXPECT_EQ(r.code, 0);
  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/api/ai/hook?agent=claude-code");
  EXPECT_EQ(reqs[0].body, kHook);
  // Only the instance file written by the server exists, so no normal start-up took place.
  EXPECT_EQ(dataFiles(), (std::vector<std::string>{"instance.json"})) << "no start-up";

  // Piped input that is not a hook: the normal start-up follows, up to its UI line, and a
  // terminate signal ends it.
  testutil::TempDir runtime, noPath;
  base::ProcessSpec spec;
  spec.argv = {STUDIO_BIN};
  // A private runtime folder for the instance lock; no display, bus or browser.
  spec.env = {"HOME=" + home.path(),
              "VANTOREL_STUDIO_HOME=" + data.path(),
              "XDG_RUNTIME_DIR=" + runtime.path(),
              "DISPLAY=",
              "WAYLAND_DISPLAY=",
              "PATH=" + noPath.path(),
              "DBUS_SESSION_BUS_ADDRESS=unix:path=" + noPath.File("bus"),
              testutil::kLoopbackOnlyEnv};
  spec.death_signal = SIGKILL;
  testutil::WriteLoopbackOnlySettings(data.path());
  auto p = base::Process::Start(spec);
  ASSERT_TRUE(p.has_value());
  testutil::KillAfter hung(**p);
  // Valid JSON that is not a hook event.
  ASSERT_TRUE((*p)->Write(R"({"hello":1})").has_value());
  (*p)->CloseStdin();
  std::string line;
  char c;
  // Reads one byte at a time so only the first line is taken.
  for (;;) {
    auto n = (*p)->Read(&c, 1);
    if (!n || *n == 0 || c == '\n') break;
    line += c;
  }
  // rfind at position 0 is a prefix test; the port differs from run to run.
  EXPECT_EQ(line.rfind("Vantorel Studio 1.0.2 — UI: http://127.0.0.1:", 0), 0u) << line;
  ::kill((*p)->Pid(), SIGTERM);
  EXPECT_EQ((*p)->Wait(), 0);
  EXPECT_FALSE(hung.Killed()) << "the program did not start or end; it printed: " << line;
  // Still only the hook's request: the start-up posted nothing to the server.
  EXPECT_EQ(srv.Requests().size(), 1u);
  auto files = dataFiles();
  EXPECT_NE(std::find(files.begin(), files.end(), "studio.log"), files.end());
}

TEST_F(Bridge, MCPOverPipes) {
  // One message per line: a blank line and a notification get no answer, a batch array gets a
  // parse error with a null id, and the last line is answered without its newline. Keys in the
  // expected output are in sorted order.
  std::string input =
      "{\"jsonrpc\":\"2.0\",\"id\":\"x\",\"method\":\"ping\"}\n"
      "\n"
      "[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}]\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"ping\"}";  // ends mid-line
  Ran r = go({"--mcp", "--data", data.path()}, input);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(
      r.out,
      "{\"id\":\"x\",\"jsonrpc\":\"2.0\",\"result\":{}}\n"
      "{\"error\":{\"code\":-32700,\"message\":\"parse error\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"
      "{\"id\":0,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST_F(Bridge, MCPAnswersAnEndlessLineAsUnreadable) {
  // 17 MiB with no newline yields a single parse error, and the next line is still read and
  // answered.
  std::string input =
      std::string(17u << 20, 'a') + "\n{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n";
  Ran r = go({"--mcp", "--data", data.path()}, input);
  EXPECT_EQ(
      r.out,
      "{\"error\":{\"code\":-32700,\"message\":\"parse error\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"
      "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

}  // namespace
