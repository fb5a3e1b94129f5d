// What a Linux user reads from the probe: a Linux port name, no Windows words, and no program
// that does not exist here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probe.h"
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

// The banner and the words about who holds the pad's serial port (the summary's advice, the
// line for a port that does not open).
TEST(LinuxWords, ProbeBannerAndPortHolders) {
  std::vector<std::string> texts = BannerLines("/tmp/vantorel-probe.txt");
  for (std::string_view t : {holders().quit_first, holders().port_free, holders().held}) {
    texts.emplace_back(t);
  }
  for (const auto& t : texts) {
    EXPECT_EQ(testutil::WindowsWordsIn(t), std::vector<std::string>{}) << t;
  }
  EXPECT_EQ(BannerLines("x")[7], " Vantorel Studio first (its tray icon > Quit, or stop it):");
  EXPECT_EQ(holders().port_free,
            "nothing came from the pad's keys or knobs. If you turned them: the serial port must "
            "be free (quit Studio), or the knob is set to send nothing.");
}

}  // namespace
}  // namespace vantorel::probe
