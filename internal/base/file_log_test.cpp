#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include <sys/stat.h>

#include "base/file.h"
#include "base/log.h"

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

TEST(WriteFileAtomicTest, ReplacesWholeWithMode) {
  Tmp d;
  std::string p = d.path + "/state.json";
  ::umask(0077);
  ASSERT_TRUE(WriteFileAtomic(p, "one", 0644));
  ASSERT_TRUE(WriteFileAtomic(p, "two", 0600));
  ::umask(0022);
  EXPECT_EQ(*ReadFile(p), "two");
  struct stat st{};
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

TEST(LogTest, LineFormAndRotation) {
  using namespace std::chrono;
  std::string line = FormatLogLine(WallTime(seconds(1'700'000'000)) + microseconds(42), "x: y");
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.000042 x: y\n)")))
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
  struct stat st{};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  SetupLogging("/nonexistent/folder");  // falls back to standard error only
  EXPECT_EQ(LogPath(), "");
  SetLogToStderr(true);
}

}  // namespace
}  // namespace vantorel::base
