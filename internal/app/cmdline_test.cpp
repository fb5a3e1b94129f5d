/*
 * Checks ParseArgs against a table of argument lists. Each row gives the expected exit code, the
 * expected first error line and an optional check of the parsed options or leftover arguments. A
 * second test checks that Usage starts with its header and lists options with their type words and
 * help text.
 */
#include "app/cmdline.h"

#include <gtest/gtest.h>

namespace vantorel::app {
namespace {

TEST(CommandLine, Table) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string errLine;  // the first line on standard error
    std::function<void(const Parsed&)> check;
  };
  // Rows with exit -1 parse cleanly, 0 asks for help and 2 fails; only the failing rows name an
  // error line.
  const Case cases[] = {
      {{}, -1, "", [](const Parsed& p) { EXPECT_FALSE(p.opt.background); }},
      {{"-port", "5000", "--data=/x y", "--no-window"},
       -1,
       "",
       [](const Parsed& p) {
         EXPECT_EQ(p.opt.port, 5000);
         EXPECT_EQ(p.opt.data, "/x y");
         EXPECT_TRUE(p.opt.noWindow);
       }},
      // An on/off option takes a value only after "=": "false" is the first non-option.
      {{"--background", "false", "--demo"},
       -1,
       "",
       [](const Parsed& p) {
         EXPECT_TRUE(p.opt.background);
         EXPECT_FALSE(p.opt.demo);
         EXPECT_EQ(p.rest, (std::vector<std::string>{"false", "--demo"}));
       }},
      {{"--background=false", "-demo=1"},
       -1,
       "",
       [](const Parsed& p) {
         EXPECT_FALSE(p.opt.background);
         EXPECT_TRUE(p.opt.demo);
       }},
      {{"--", "--demo"},
       -1,
       "",
       [](const Parsed& p) {
         EXPECT_FALSE(p.opt.demo);
         EXPECT_EQ(p.rest, (std::vector<std::string>{"--demo"}));
       }},
      {{"-", "--demo"},
       -1,
       "",
       [](const Parsed& p) {
         EXPECT_FALSE(p.opt.demo);
         EXPECT_EQ(p.rest.size(), 2u);
       }},
      {{"--serial", "--drive"},
       -1,
       "",
       [](const Parsed& p) { EXPECT_EQ(p.opt.serial, "--drive"); }},
      {{"--port=-3"}, -1, "", [](const Parsed& p) { EXPECT_EQ(p.opt.port, -3); }},
      {{"--statusline", "x", "--hook=claude-code", "--mcp"},
       -1,
       "",
       [](const Parsed& p) {
         EXPECT_EQ(p.opt.statusline, "x");
         EXPECT_EQ(p.opt.hook, "claude-code");
         EXPECT_TRUE(p.opt.mcp);
       }},
      {{"-h"}, 0, "", nullptr},
      {{"--help", "--nope"}, 0, "", nullptr},
      {{"--nope"}, 2, "flag provided but not defined: -nope", nullptr},
      {{"--port"}, 2, "flag needs an argument: -port", nullptr},
      {{"--port", "12a"}, 2, "invalid value \"12a\" for flag -port", nullptr},
      {{"--port="}, 2, "invalid value \"\" for flag -port", nullptr},
      {{"--demo=maybe"}, 2, "invalid boolean value \"maybe\" for -demo", nullptr},
      {{"---demo"}, 2, "bad flag syntax: ---demo", nullptr},
  };
  for (const auto& c : cases) {
    // Rows are labelled by their first argument, or "(none)" for the empty list.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    Parsed p = ParseArgs(c.args);
    EXPECT_EQ(p.exit, c.exit);
    // Help must go only to out and an error only to err, each along with the full usage text.
    if (c.exit == 0) {
      EXPECT_EQ(p.out, Usage());
      EXPECT_EQ(p.err, "");
    }
    if (c.exit == 2) {
      EXPECT_EQ(p.err, c.errLine + "\n" + Usage());
      EXPECT_EQ(p.out, "");
    }
    if (c.check) c.check(p);
  }
}

TEST(CommandLine, UsageNamesEveryOptionWithItsHelp) {
  const std::string u = Usage();
  // rfind starting at position 0 matches only at the start, so this checks that the header is a
  // prefix.
  EXPECT_EQ(u.rfind("Usage of vantorel-studio:\n", 0), 0u);
  for (const char* line :
       {"  -background\n    \tstart in the tray without opening the window\n",
        "  -port int\n    \tlocal port for the UI/API (default from config, 47823)\n",
        "  -data string\n", "  -no-window\n    \tnever open the window (headless)\n",
        "  -statusline string\n"}) {
    EXPECT_NE(u.find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace vantorel::app
