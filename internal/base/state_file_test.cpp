// State files: a save the store could not read back is refused and the old file stays; a file
// that cannot be read at start is moved aside, never over an earlier copy.
#include "base/state_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/file.h"
#include "testutil/log_lines.h"
#include "testutil/temp_dir.h"

namespace vantorel::base {
namespace {

std::string slurp(const std::string& p) { return ReadFile(p).value_or("<missing>"); }

TEST(StateFile, SaveOverTheLimitKeepsTheOldFile) {
  testutil::TempDir d;
  const std::string p = d.File("notes.json");
  ASSERT_TRUE(SaveState(p, "[1]", 8, "the notes"));
  auto big = SaveState(p, "[1,2,3,4,5]", 8, "the notes");
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().Is(ErrorKind::TooLarge));
  EXPECT_EQ(big.error().What(), "the notes would take 11 bytes, over the limit of 8 bytes; "
                                "nothing was saved");
  EXPECT_EQ(slurp(p), "[1]");
  EXPECT_FALSE(std::filesystem::exists(p + ".tmp"));
  EXPECT_TRUE(SaveState(p, "[1,2,3]", 8, "the notes"));  // at the limit
  EXPECT_EQ(slurp(p), "[1,2,3]");
}

TEST(StateFile, UnreadableFilesAreKeptAsideOnce) {
  testutil::TempDir d;
  testutil::LogLines logs;
  const std::string p = d.File("timer.json");
  const WallTime now = WallTime(std::chrono::seconds(1'700'000'000));

  // Missing: nothing, no log, nothing kept.
  EXPECT_FALSE(LoadState(p, 64, "timer", now));
  EXPECT_TRUE(logs.With("timer:").empty());

  struct Case {
    const char* name;
    std::string bytes;
    bool json;  // read through LoadStateJSON
  } cases[] = {
      {"over the limit", std::string(100, 'x'), false},
      {"not JSON", "{\"a\":", true},
      {"over the limit again", std::string(65, '['), true},
  };
  std::vector<std::string> kept;
  for (const auto& c : cases) {
    { std::ofstream(p) << c.bytes; }
    { std::ofstream(p + ".tmp") << "cut short"; }
    const bool got = c.json ? LoadStateJSON(p, 64, "timer", now).has_value()
                            : LoadState(p, 64, "timer", now).has_value();
    EXPECT_FALSE(got) << c.name;
    EXPECT_FALSE(std::filesystem::exists(p)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(p + ".tmp")) << c.name;
    // The next save writes a fresh file and leaves every kept copy as it was.
    ASSERT_TRUE(SaveState(p, "{}", 64, "the timer")) << c.name;
    kept.clear();
    for (const auto& e : std::filesystem::directory_iterator(d.path())) {
      auto name = e.path().filename().string();
      if (name.starts_with("timer.json.bad")) kept.push_back(name);
    }
    EXPECT_EQ(slurp(p), "{}");
  }
  ASSERT_EQ(kept.size(), 3u);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept[0], "timer.json.bad");
  EXPECT_EQ(slurp(d.File("timer.json.bad")), std::string(100, 'x'));
  EXPECT_TRUE(kept[1].starts_with("timer.json.bad-")) << kept[1];
  EXPECT_EQ(logs.With("timer: ").size(), 3u);
  EXPECT_NE(logs.With("timer: ")[0].find("100 bytes is over the limit of 64 bytes"),
            std::string::npos)
      << logs.With("timer: ")[0];

  // Readable: returned as it is, nothing moved.
  EXPECT_EQ(LoadState(p, 64, "timer", now).value_or(""), "{}");
  EXPECT_TRUE(std::filesystem::exists(p));
}

TEST(StateFile, ByteSizes) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 bytes"},          {1023, "1023 bytes"},         {1024, "1 KiB"},
      {1536, "1.5 KiB"},       {4u << 20, "4 MiB"},          {39531315, "37.7 MiB"},
      {uint64_t(3) << 30, "3 GiB"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(ByteSize(n), want) << n;
}

}  // namespace
}  // namespace vantorel::base
