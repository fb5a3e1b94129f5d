// The program starts, writes its start line into the data folder's log and exits cleanly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "base/file.h"
#include "base/process.h"
#include "testutil/temp_dir.h"

namespace {

TEST(StudioStart, WritesStartLineToLog) {
  vantorel::testutil::TempDir dir;
  std::string data = dir.File("data");
  std::string cmd = std::string("'") + STUDIO_BIN + "' --data '" + data + "' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto log = vantorel::base::ReadFile(data + "/studio.log");
  ASSERT_TRUE(log.has_value());
  // Test code only: the log line shape is fixed, so a regex over our own output is fine.
  std::regex line(
      R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} Vantorel Studio 1\.0\.2 starting \(linux/[a-z0-9]+\)\n$)");
  EXPECT_TRUE(std::regex_match(*log, line)) << *log;
}

// The media reader is the program itself with an internal option, started by argument vector.
TEST(StudioStart, RunsTheMediaReaderChild) {
  vantorel::testutil::TempDir dir;
  auto p = vantorel::base::Process::Start(
      {.argv = {STUDIO_BIN, "--media-reader"},
       .env = {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir.File("no-bus")}});
  ASSERT_TRUE(p);
  std::string out;
  char buf[512];
  for (;;) {
    auto n = (*p)->Read(buf, sizeof buf);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  EXPECT_EQ(out,
            "{\"error\":\"media sessions are not available on this PC (no D-Bus session bus)\"}\n");
  EXPECT_EQ((*p)->Wait(), 2);
}

}  // namespace
