#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "base/file.h"
#include "base/log.h"
#include "testutil/eventually.h"
#include "testutil/log_lines.h"

namespace vantorel::base {
namespace {

struct Tmp {
  std::string path;
  Tmp() {
    std::string t = (std::filesystem::temp_directory_path() / "vantorel-base-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~Tmp() { std::filesystem::remove_all(path); }
};

// Whether a thread of this process sleeps in a futex wait (a mutex or condition it waits for).
bool waitsOnALock(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  auto stat = ReadFile(task + "/stat");
  if (!stat) return false;
  const auto close = stat->rfind(')');
  if (close == std::string::npos || stat->size() < close + 3 || (*stat)[close + 2] != 'S') {
    return false;
  }
  // The system call it sleeps in, where the kernel tells it (its number first).
  auto call = ReadFile(task + "/syscall");
  return !call || call->starts_with(std::to_string(SYS_futex) + " ");
}

TEST(WriteFileAtomicTest, ReplacesWholeWithMode) {
  Tmp d;
  std::string p = d.path + "/state.json";
  ::umask(0077);
  ASSERT_TRUE(WriteFileAtomic(p, "one", 0644));
  ASSERT_TRUE(WriteFileAtomic(p, "two", 0600));
  ::umask(0022);
  EXPECT_EQ(*ReadFile(p), "two");
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(p + ".tmp"));
  auto missing = WriteFileAtomic(d.path + "/no/such/file", "x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::NotFound));
  auto r = ReadFile(d.path + "/absent");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrorKind::NotFound));
  ASSERT_TRUE(MakeDirs(d.path + "/a/b/c"));
  EXPECT_TRUE(std::filesystem::is_directory(d.path + "/a/b/c"));
}

// A file's last bytes and its size; a pipe in its place is refused at once, not waited on.
TEST(ReadFileTailTest, LastBytesOfARegularFileOnly) {
  Tmp d;
  const std::string p = d.path + "/studio.log";
  ASSERT_TRUE(WriteFileAtomic(p, "0123456789"));
  struct Case {
    size_t last;
    std::string want;
  } cases[] = {{4, "6789"}, {10, "0123456789"}, {64, "0123456789"}, {0, ""}};
  for (const auto& c : cases) {
    auto t = ReadFileTail(p, c.last);
    ASSERT_TRUE(t) << c.last << ": " << t.error().What();
    EXPECT_EQ(t->text, c.want) << c.last;
    EXPECT_EQ(t->size, 10u) << c.last;
  }
  EXPECT_TRUE(ReadFileTail(d.path + "/absent", 4).error().Is(ErrorKind::NotFound));
  const std::string fifo = d.path + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto piped = ReadFileTail(fifo, 4);
  ASSERT_FALSE(piped);
  EXPECT_EQ(piped.error().What(), fifo + " is not a regular file");
}

TEST(LogTest, LineFormAndRotation) {
  using namespace std::chrono;
  std::string line = FormatLogLine(WallTime(seconds(1'700'000'000)) + microseconds(42), "x: y");
  EXPECT_TRUE(
      std::regex_match(line, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.000042 x: y\n)")))
      << line;
  EXPECT_EQ(FormatLogLine(WallTime(seconds(1)), "z\n").find("\n\n"), std::string::npos);

  Tmp d;
  const std::string log = d.path + "/studio.log";
  SetLogToStderr(false);
  // Exactly 2 MiB stays and is appended to.
  { std::ofstream(log) << std::string(2 * 1024 * 1024, 'a'); }
  SetupLogging(d.path);
  Log("first");
  EXPECT_FALSE(std::filesystem::exists(log + ".old"));
  EXPECT_GT(std::filesystem::file_size(log), 2u * 1024 * 1024);
  // Over 2 MiB moves to studio.log.old at the next start.
  SetupLogging(d.path);
  Log("second");
  EXPECT_TRUE(std::filesystem::exists(log + ".old"));
  auto now = ReadFile(log);
  ASSERT_TRUE(now);
  EXPECT_NE(now->find(" second\n"), std::string::npos);
  EXPECT_EQ(now->find("first"), std::string::npos);

  // Secrets never reach the file or the listeners.
  RedactFromLog("tok-123456");
  std::string heard;
  auto id = AddLogListener([&](std::string_view m) { heard = std::string(m); });
  Log("api: token tok-123456 used");
  RemoveLogListener(id);
  EXPECT_EQ(heard, "api: token *** used");
  EXPECT_EQ(ReadFile(log)->find("tok-123456"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  SetupLogging("/nonexistent/folder");  // falls back to standard error only
  EXPECT_EQ(LogPath(), "");
  SetLogToStderr(true);
}

// A message is said once per LogOnce; past its limit new messages are no longer said.
// A listener removed while another thread's line reaches it: the removal waits for that call,
// and no line reaches it after, so what it writes to may go at once.
TEST(LogTest, ARemovedListenerIsNotCalledAnyMore) {
  std::atomic<int> calls{0};
  std::promise<void> inCall, letGo;
  std::shared_future<void> go = letGo.get_future().share();
  const uint64_t id = AddLogListener([&](std::string_view m) {
    if (m != "listener test: slow") return;
    if (++calls == 1) {
      inCall.set_value();
      go.wait();
    }
  });
  std::jthread slow([] { Log("listener test: slow"); });
  inCall.get_future().wait();
  std::atomic<bool> removed{false};
  std::atomic<pid_t> removerTid{0};
  std::jthread remover([&] {
    removerTid = ::gettid();
    RemoveLogListener(id);
    removed = true;
  });
  // The removal waits while the call is under way: the remover ends up blocked on a lock, and
  // has not returned.
  ASSERT_TRUE(testutil::Eventually(
      [&] { return removed || (removerTid != 0 && waitsOnALock(removerTid)); }));
  EXPECT_FALSE(removed);
  letGo.set_value();
  remover.join();
  EXPECT_TRUE(removed);
  Log("listener test: slow");
  EXPECT_EQ(calls, 1);
}

TEST(LogTest, LogOnceSaysEachMessageOnce) {
  SetLogToStderr(false);
  testutil::LogLines lines;
  LogOnce once, other;
  EXPECT_TRUE(once.Log("once: a"));
  EXPECT_FALSE(once.Log("once: a"));
  EXPECT_TRUE(once.Log("once: b"));
  EXPECT_TRUE(other.Log("once: a"));  // each object keeps its own memory
  for (size_t i = 2; i < LogOnce::kKept; ++i) once.Log("once: " + std::to_string(i));
  EXPECT_FALSE(once.Log("once: one too many"));
  SetLogToStderr(true);
  const auto heard = lines.With("once: ");
  ASSERT_EQ(heard.size(), LogOnce::kKept + 1);
  EXPECT_EQ(heard[0], "once: a");
  EXPECT_EQ(heard[1], "once: b");
  EXPECT_EQ(heard[2], "once: a");
}

// During a take-over two processes share the log folder. When the other one moves studio.log
// aside, this one notices and writes to the new studio.log: no line of either process is lost
// by the next move.
TEST(LogTest, RotationByAnotherProcessLosesNoLine) {
  Tmp d;
  const std::string log = d.path + "/studio.log";
  const auto grow = [&] {  // pushes studio.log over the size that makes the next start move it
    std::ofstream(log, std::ios::app) << std::string(2 * 1024 * 1024 + 1, '.');
  };
  // Another process starting on the same folder, logging one line, and ending.
  const auto otherStart = [&](const std::string& line) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      SetupLogging(d.path);
      Log(line);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
  };
  struct Step {
    const char* what;
    bool other;        // the other process starts (after studio.log grew) and logs `line`
    std::string line;  // else this process logs it
    const char* in;    // where the line must be after the step: "log" or "old"
  };
  SetLogToStderr(false);
  SetupLogging(d.path);
  const std::vector<Step> steps = {
      {"before the take-over", false, "this-1", "log"},
      {"the other process moves the log aside", true, "other-1", "log"},
      {"this process follows to the new file", false, "this-2", "log"},
      {"the other process moves it again", true, "other-2", "log"},
      {"this process follows again", false, "this-3", "log"},
  };
  std::vector<std::pair<std::string, std::string>> written;
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    if (st.other) {
      grow();
      for (auto& [line, in] : written) in = in == "log" ? "old" : "gone";
      otherStart(st.line);
    } else {
      Log(st.line);
    }
    written.emplace_back(st.line, st.in);
    const std::string now = ReadFile(log).value_or("");
    const std::string old = ReadFile(log + ".old").value_or("");
    for (const auto& [line, in] : written) {
      SCOPED_TRACE(line);
      if (in == "gone") continue;  // two moves ago: the one older generation is all that is kept
      EXPECT_EQ(now.find(" " + line + "\n") != std::string::npos, in == "log");
      EXPECT_EQ(old.find(" " + line + "\n") != std::string::npos, in == "old");
    }
  }
  EXPECT_EQ(LogPath(), log);
  SetLogToStderr(true);
}

}  // namespace
}  // namespace vantorel::base
