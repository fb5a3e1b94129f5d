/*
 * Tests the Claude settings installers against a throwaway home directory. Each test builds a
 * Home, which points HOME and XDG_CONFIG_HOME at a temporary folder, and the installers are
 * expected to find their files under those variables. It then seeds settings files and calls add,
 * remove or refresh. It checks the text, the parsed tree, the backups, the file mode and the state
 * queries that result. The main add case is compared with a golden file in testdata, and that file
 * is rewritten first when testutil::UpdateGolden() is true.
 */
#include "integ/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "base/file.h"
#include "base/json.h"
#include "testutil/golden.h"
#include "testutil/temp_dir.h"

namespace vantorel::integ {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;

// A path without spaces, so the status line command leaves it unquoted and the desktop entry is
// expected to hold it verbatim.
const std::string kExe = "/opt/vantorel/vantorel-studio";

// A temporary home with its own configuration folder.
struct Home {
  // The folder that both environment variables point into.
  testutil::TempDir dir;
  // setenv overwrites and nothing restores the old values, so a later Home in the same test takes
  // over; RefreshRepointsAMovedProgram relies on this with its second Home.
  Home() {
    setenv("HOME", dir.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir.path() + "/cfg").c_str(), 1);
  }
  // Where the installers are expected to write the Claude Code settings under the fake home.
  std::string settings() { return dir.path() + "/.claude/settings.json"; }
  // The desktop config is expected under XDG_CONFIG_HOME, not HOME.
  std::string desktop() { return dir.path() + "/cfg/Claude/claude_desktop_config.json"; }
  void write(const std::string& path, std::string_view text) {
    // ASSERT in a void helper only returns from write; the calling test carries on.
    ASSERT_TRUE(base::MakeDirs(fs::path(path).parent_path().string()));
    ASSERT_TRUE(base::WriteFileAtomic(path, text, 0644));
  }
  std::string read(const std::string& path) {
    auto b = base::ReadFile(path);
    // "<missing>" makes a comparison against an absent file fail with a readable value.
    return b ? *b : "<missing>";
  }
  json::Value tree(const std::string& path) {
    auto v = json::Parse(read(path));
    // A plain string value never equals an object tree, so an unparsable file shows up as a
    // mismatch.
    return v ? *v : json::Value("<bad>");
  }
  // Backups are found by the ".vantorel-backup-" marker in the target's own folder and sorted for
  // a stable order.
  std::vector<std::string> backups(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
      if (e.path().filename().string().find(".vantorel-backup-") != std::string::npos)
        out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Reads fixtures relative to the VANTOREL_SOURCE_DIR definition; a missing fixture fails the check
// but returns "" so the test can go on.
std::string source(const char* name) {
  auto b = base::ReadFile(std::string(VANTOREL_SOURCE_DIR) + "/internal/integ/testdata/" + name);
  EXPECT_TRUE(b) << name;
  return b ? *b : "";
}

TEST(Install, AddThenRemoveKeepsTheUsersContent) {
  Home h;
  std::string user = source("settings_user.json");
  h.write(h.settings(), user);
  // Ours as the user had it (an older place and the one-string form) is taken out first.
  json::Value userTree = h.tree(h.settings());

  // The returned backup must hold the user's original text byte for byte.
  auto backup = InstallClaudeHooks(kExe, false);
  ASSERT_TRUE(backup) << backup.error().What();
  EXPECT_EQ(h.read(*backup), user);
  std::string added = h.read(h.settings());
  // When goldens are being updated, the file is rewritten before the comparison below, so that
  // comparison then passes with the fresh output.
  if (testutil::UpdateGolden()) {
    (void)base::WriteFileAtomic(
        std::string(VANTOREL_SOURCE_DIR) + "/internal/integ/testdata/settings_added.golden", added,
        0644);
  }
  EXPECT_EQ(added, source("settings_added.golden"));
  struct stat st {};
  ASSERT_EQ(::stat(h.settings().c_str(), &st), 0);
  // The seed was written 0644, so the rewrite sets 0600 rather than keeping the old mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(ClaudeHooksInstalled());
  EXPECT_EQ(ClaudeStatusLineState(), "ours");
  // The status line the user had is saved as its own object, with two-space indent, sorted keys
  // and no trailing newline.
  EXPECT_EQ(PreviousStatusLine(), "ccline --statusline");
  EXPECT_EQ(
      h.read(statusLineBackup()),
      "{\n  \"command\": \"ccline --statusline\",\n  \"padding\": 1,\n  \"type\": \"command\"\n}");

  // Adding again: still one group of ours per event, and the saved line is not overwritten.
  ASSERT_TRUE(InstallClaudeHooks(kExe, false));
  // Adding a second time gives identical text.
  EXPECT_EQ(h.read(h.settings()), added);
  EXPECT_EQ(PreviousStatusLine(), "ccline --statusline");

  ASSERT_TRUE(InstallClaudeHooks(kExe, true));
  EXPECT_FALSE(ClaudeHooksInstalled());
  EXPECT_EQ(ClaudeStatusLineState(), "theirs");
  // Once the user's status line is restored, its saved copy is deleted.
  EXPECT_FALSE(fs::exists(statusLineBackup()));
  // The user's content comes back as a tree, without our old entries.
  json::Value want = userTree;
  // The expected tree differs from the seed only where the seed held our entries: the second Stop
  // group keeps only the user's command, and the first PreToolUse group goes.
  auto& hooks = want.AsObject().Find("hooks")->AsObject();
  hooks.Find("Stop")->AsArray()[1] =
      json::Parse(R"({"hooks":[{"type":"command","command":"say hi"}]})").value();
  hooks.Find("PreToolUse")->AsArray().erase(hooks.Find("PreToolUse")->AsArray().begin());
  EXPECT_EQ(h.tree(h.settings()), want);
  std::string after = h.read(h.settings());
  EXPECT_NE(after.find("12345678901234567890"), std::string::npos) << "number text kept";
  EXPECT_NE(after.find("1.50"), std::string::npos);
  EXPECT_NE(after.find("a \\u003cb\\u003e \\u0026 c"), std::string::npos);
  // No trailing newline is written.
  EXPECT_NE(after.back(), '\n');
  // Three rewrites, three backups, none overwritten even within one second.
  EXPECT_EQ(h.backups(h.settings()).size(), 3u);
}

// Covers absent files, refused JSON, empty-ish files and an empty executable path.
TEST(Install, MissingFilesAndInvalidJSON) {
  Home h;
  auto b = InstallClaudeHooks(kExe, true);
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, "");
  // Removing from an absent settings file succeeds with no backup and leaves an empty object.
  EXPECT_EQ(h.read(h.settings()), "{}");
  ASSERT_TRUE(InstallClaudeDesktop(kExe, true));
  // An absent desktop config gets an empty mcpServers object on removal.
  EXPECT_EQ(h.read(h.desktop()), "{\n  \"mcpServers\": {}\n}");
  EXPECT_FALSE(ClaudeDesktopInstalled());

  // A truncated object, a top-level array and trailing text after a value are each refused, and
  // the file is left byte for byte with no new backup; the status line install and the refresh
  // fail on the same file too.
  for (const char* bad : {"{", "[1]", "{\"a\":1} x"}) {
    h.write(h.settings(), bad);
    size_t before = h.backups(h.settings()).size();
    auto r = InstallClaudeHooks(kExe, false);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(
        r.error().What().rfind(h.settings() + " is not valid JSON, so Studio left it alone: ", 0),
        0u)
        << r.error().What();
    EXPECT_EQ(h.read(h.settings()), bad);
    EXPECT_EQ(h.backups(h.settings()).size(), before);
    EXPECT_FALSE(InstallClaudeStatusLine(kExe, false));
    EXPECT_FALSE(RefreshClaude(kExe).status);
  }
  // Empty text, whitespace and JSON null are read as an empty settings object, so installing
  // succeeds.
  for (const char* empty : {"", "  \n", "null"}) {
    h.write(h.settings(), empty);
    ASSERT_TRUE(InstallClaudeStatusLine(kExe, false)) << empty;
    EXPECT_EQ(ClaudeStatusLineState(), "ours");
  }
  // An empty executable path is read as not found, and the message names the .exe whatever the
  // platform.
  EXPECT_EQ(InstallClaudeHooks("", false).error().What(), "could not find VantorelStudio.exe");
  EXPECT_EQ(InstallClaudeDesktop("", false).error().What(), "could not find VantorelStudio.exe");
  EXPECT_EQ(InstallClaudeStatusLine("", false).error().What(), "could not find VantorelStudio.exe");
}

TEST(Install, StatusLineAlone) {
  Home h;
  h.write(h.settings(), R"({"statusLine":{"type":"command","command":"other --statusline x"}})");
  // Removing a line of the user's own changes nothing and makes no backup.
  auto r = InstallClaudeStatusLine(kExe, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "");
  EXPECT_TRUE(h.backups(h.settings()).empty());
  EXPECT_EQ(ClaudeStatusLineState(), "theirs");

  // A path with a space is wrapped in double quotes inside the command.
  ASSERT_TRUE(InstallClaudeStatusLine("/opt/my apps/vantorel-studio", false));
  EXPECT_EQ(
      h.tree(h.settings()).AsObject().Find("statusLine")->AsObject().Find("command")->AsString(),
      "\"/opt/my apps/vantorel-studio\" --statusline claude-code");
  EXPECT_EQ(PreviousStatusLine(), "other --statusline x");
  // Removal puts back exactly the user's saved object.
  ASSERT_TRUE(InstallClaudeStatusLine(kExe, true));
  EXPECT_EQ(
      h.tree(h.settings()),
      json::Parse(R"({"statusLine":{"type":"command","command":"other --statusline x"}})").value());
}

TEST(Install, DesktopEntryKeepsOtherServers) {
  Home h;
  std::string cfg = R"({"mcpServers":{"files":{"command":"npx","args":["fs"]}},"theme":"dark"})";
  h.write(h.desktop(), cfg);
  ASSERT_TRUE(InstallClaudeDesktop(kExe, false));
  EXPECT_TRUE(ClaudeDesktopInstalled());
  // Output uses two-space indent with keys sorted; our server sits under "vantorel" with the
  // single argument --mcp.
  EXPECT_EQ(
      h.read(h.desktop()),
      "{\n  \"mcpServers\": {\n    \"files\": {\n      \"args\": [\n        \"fs\"\n      ],\n"
      "      \"command\": \"npx\"\n    },\n    \"vantorel\": {\n      \"args\": [\n        "
      "\"--mcp\"\n      ],\n      \"command\": \"/opt/vantorel/vantorel-studio\"\n    }\n  },\n"
      "  \"theme\": \"dark\"\n}");
  ASSERT_TRUE(InstallClaudeDesktop(kExe, true));
  // Compared as trees, because removal reformats the user's compact text.
  EXPECT_EQ(h.tree(h.desktop()), json::Parse(cfg).value());
}

TEST(Install, RefreshRepointsAMovedProgram) {
  Home h;
  ASSERT_TRUE(InstallClaudeHooks("/old/vantorel-studio", false));
  ASSERT_TRUE(InstallClaudeDesktop("/old/vantorel-studio", false));
  auto r = RefreshClaude("/new/vantorel-studio");
  ASSERT_TRUE(r.status);
  // One message per file that changed, hooks first, then the desktop config.
  EXPECT_EQ(r.messages,
            (std::vector<std::string>{"Claude Code hooks now run /new/vantorel-studio",
                                      "Claude app pad tools now run /new/vantorel-studio"}));
  auto again = RefreshClaude("/new/vantorel-studio");
  // A refresh with nothing to change reports nothing.
  EXPECT_TRUE(again.messages.empty());
  // Adding the hooks also installed the status line; the spaceless path appears unquoted inside
  // the JSON string.
  EXPECT_NE(h.read(h.settings()).find("\"/new/vantorel-studio --statusline claude-code\""),
            std::string::npos);

  // The status line went missing: put back, the user's own saved first.
  h.write(
      h.settings(),
      R"({"hooks":{"Stop":[{"hooks":[{"command":"/new/vantorel-studio","args":["--hook","claude-code"]}]}]},"statusLine":{"command":"mine"}})");
  r = RefreshClaude("/new/vantorel-studio");
  EXPECT_EQ(r.messages, (std::vector<std::string>{"Claude Code status line on (usage limits)"}));
  EXPECT_EQ(PreviousStatusLine(), "mine");

  // Nothing of ours installed: the refresh adds nothing.
  Home empty;
  empty.write(empty.settings(), R"({"statusLine":{"command":"mine"}})");
  EXPECT_TRUE(RefreshClaude("/new/vantorel-studio").messages.empty());
  EXPECT_EQ(ClaudeStatusLineState(), "theirs");
  // An empty executable path also yields no messages.
  EXPECT_TRUE(RefreshClaude("").messages.empty());
}

TEST(Install, SymlinkedSettingsStayALink) {
  Home h;
  std::string real = h.dir.path() + "/dotfiles/claude.json";
  h.write(real, R"({"a":1})");
  ASSERT_TRUE(base::MakeDirs(h.dir.path() + "/.claude"));
  fs::create_symlink("../dotfiles/claude.json", h.settings());
  // The link is rewritten through, not replaced; the backup lands beside the real file and holds
  // its old text.
  auto b = InstallClaudeHooks(kExe, false);
  ASSERT_TRUE(b);
  EXPECT_TRUE(fs::is_symlink(h.settings()));
  EXPECT_TRUE(ClaudeHooksInstalled());
  EXPECT_EQ(fs::path(*b).parent_path(), fs::path(real).parent_path());
  EXPECT_EQ(h.read(*b), R"({"a":1})");
}

TEST(Install, OwnershipMarksAndPaths) {
  Home h;
  // A Windows path with the hook arguments counts as installed, while our program name with other
  // arguments does not.
  h.write(
      h.settings(),
      R"({"hooks":{"Stop":[{"hooks":[{"command":"C:\\Apps\\VantorelStudio.exe","args":["--hook","claude-code"]}]}]}})");
  EXPECT_TRUE(ClaudeHooksInstalled());
  h.write(
      h.settings(),
      R"({"hooks":{"Stop":[{"hooks":[{"command":"/bin/vantorel-studio","args":["--other"]}]}]}})");
  EXPECT_FALSE(ClaudeHooksInstalled());
  EXPECT_EQ(StatusLineCommand("/usr/bin/vantorel-studio"),
            "/usr/bin/vantorel-studio --statusline claude-code");
  // Backslashes become forward slashes, and the path is quoted because it holds a space.
  EXPECT_EQ(StatusLineCommand("C:\\Program Files\\V\\VantorelStudio.exe"),
            "\"C:/Program Files/V/VantorelStudio.exe\" --statusline claude-code");
  // samePath ignores surrounding quotes and folds ".", doubled slashes and ".." on both sides; the
  // next check shows case still matters here.
  EXPECT_TRUE(samePath("\"/opt/./a//b/../vantorel-studio\"", "/opt/a/vantorel-studio"));
  EXPECT_FALSE(samePath("/opt/A/vantorel-studio", "/opt/a/vantorel-studio"));
  EXPECT_EQ(shortPath("/a b/c"), "/a b/c");
}

}  // namespace
}  // namespace vantorel::integ
