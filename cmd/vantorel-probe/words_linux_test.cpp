// What a Linux user reads from the probe's help: a Linux port name, no Windows words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"
#include "testutil/windows_words.h"

namespace vantorel::probe {
namespace {

TEST(LinuxWords, ProbeHelp) {
  const std::string u = Usage();
  EXPECT_EQ(testutil::WindowsWordsIn(u), std::vector<std::string>{}) << u;
  EXPECT_NE(u.find("    \tthe pad's serial port (default: find it), e.g. /dev/ttyACM0\n"),
            std::string::npos)
      << u;
}

}  // namespace
}  // namespace vantorel::probe
