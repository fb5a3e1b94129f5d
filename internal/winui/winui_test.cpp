/*
 * Checks the Linux desktop shell layer by putting small shell scripts on PATH that record their
 * name and each argument, then comparing the record file with what each call should pass. The
 * tests cover the autostart entry's bytes, writing and removal, cutting of the tray tip, message
 * boxes, the browser order and fallback for the UI window with its private page, opening paths,
 * the single-instance lock and the idle time without a display. Each test changes variables
 * through an EnvGuard in its own scope.
 */
#include "winui/winui.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/file.h"
#include "testutil/env_guard.h"
#include "testutil/eventually.h"
#include "testutil/temp_dir.h"

namespace vantorel::winui {
namespace {

using testutil::EnvGuard;

// A missing file reads as empty, so a record nothing wrote compares as "".
std::string read(const std::string& path) {
  auto t = base::ReadFile(path);
  return t ? *t : "";
}

// A program on PATH that writes its name and each argument on a line of the record file.
void stub(const testutil::TempDir& dir, const std::string& name, int exitCode = 0) {
  ::mkdir(dir.File("bin").c_str(), 0755);
  // printf writes each argument on its own line, untouched by the shell. An argument holding a
  // newline therefore spans lines in the record, as the message box test expects.
  std::string script = "#!/bin/sh\n{ echo \"[" + name +
                       "]\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> '" +
                       dir.File("record") + "'\nexit " + std::to_string(exitCode) + "\n";
  ASSERT_TRUE(base::WriteFileAtomic(dir.File("bin/" + name), script, 0755));
}

TEST(Autostart, EntryBytesAndRemoval) {
  struct Case {
    std::string exe;
    std::string exec;
  };
  const Case cases[] = {
      {"/usr/bin/vantorel-studio", R"(Exec="/usr/bin/vantorel-studio" --background)"},
      {"/opt/My Apps/studio", R"(Exec="/opt/My Apps/studio" --background)"},
      {"/a/\"q\"/$x/`y`", R"(Exec="/a/\\"q\\"/\\$x/\\`y\\`" --background)"},
      {"/a\\b/100%", R"(Exec="/a\\\\b/100%%" --background)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AutostartEntry(c.exe), "[Desktop Entry]\nType=Application\nName=Vantorel Studio\n" +
                                         c.exec +
                                         "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n")
        << c.exe;
  }

  testutil::TempDir dir;
  EnvGuard env;
  env.Set("XDG_CONFIG_HOME", dir.File("cfg"));
  const std::string path = dir.File("cfg/autostart/vantorel-studio.desktop");
  EXPECT_EQ(AutostartPath(), path);
  // Succeeds because a missing file (ENOENT) is not an error.
  ASSERT_TRUE(SetAutostart(false)) << "removing a missing entry is no error";
  ASSERT_TRUE(SetAutostart(true));
  // The written bytes are exactly the entry built for this test binary's own path.
  EXPECT_EQ(read(path), AutostartEntry(ExePath()));
  ASSERT_TRUE(SetAutostart(false));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Tray, TipIsCutToTheFieldWithoutSplittingPairs) {
  const std::string emoji = "\xF0\x9F\x8E\xB5";  // U+1F3B5: two UTF-16 units
  struct Case {
    std::string in;
    std::string want;
  };
  // 127 UTF-16 units. 126 a's plus the pair would need 128, so the pair is dropped whole. 125 plus
  // the pair is exactly 127, so it stays and b goes. é is one unit, so 126 plus é fills the field.
  // A NUL ends the text.
  const Case cases[] = {
      {"Vantorel Studio", "Vantorel Studio"},
      {std::string(200, 'a'), std::string(127, 'a')},
      {std::string(127, 'a'), std::string(127, 'a')},
      {std::string(126, 'a') + emoji, std::string(126, 'a')},  // the pair would need 128
      {std::string(125, 'a') + emoji + "b", std::string(125, 'a') + emoji},
      {std::string(126, 'a') + "é" + "zz", std::string(126, 'a') + "é"},
      {std::string("abc\0def", 7), "abc"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cutTip(c.in), c.want) << c.in.size();
}

TEST(Boxes, ZenityGetsAnArgumentVector) {
  testutil::TempDir dir;
  stub(dir, "zenity");
  EnvGuard env;
  env.Set("PATH", dir.File("bin"));
  env.Set("DISPLAY", ":99");
  // Markup, $, quotes and a newline reach zenity as a single argument, unchanged. DISPLAY is set
  // so that zenity is used at all.
  MessageBox("Vantorel Studio", "It's <b>$HOME</b> \"quoted\"\nline two", true);
  MessageBox("Vantorel Studio", "info", false);
  EXPECT_EQ(read(dir.File("record")),
            "[zenity]\n--error\n--no-markup\n--title\nVantorel Studio\n--text\n"
            "It's <b>$HOME</b> \"quoted\"\nline two\n"
            "[zenity]\n--info\n--no-markup\n--title\nVantorel Studio\n--text\ninfo\n");
}

TEST(Window, BrowserOrderAndFallback) {
  const std::string edgeArgs =
      "--window-size=1440,920\n--no-first-run\n--no-default-browser-check\n"
      "--disable-features=Translate,msEdgeSidebarV2,msHubApps\n--class=VantorelStudio\n";
  struct Case {
    std::vector<std::string> stubs;
    std::string first;  // the program that got the call
  };
  const Case cases[] = {
      {{"microsoft-edge", "google-chrome", "chromium", "xdg-open"}, "microsoft-edge"},
      {{"google-chrome", "chromium", "xdg-open"}, "google-chrome"},
      {{"chromium", "xdg-open"}, "chromium"},
      {{"xdg-open"}, "xdg-open"},
  };
  for (const auto& c : cases) {
    testutil::TempDir dir;
    for (const auto& s : c.stubs) stub(dir, s);
    EnvGuard env;
    env.Set("PATH", dir.File("bin"));
    const std::string profile = dir.File("data/window");
    const std::string url = "http://127.0.0.1:47823/#token=secret";
    ASSERT_TRUE(OpenWindow(url, profile)) << c.first;
    const std::string page = profile + "/open.html";
    std::string want = "[" + c.first + "]\n";
    if (c.first == "xdg-open") {
      want += "file://" + page + "\n";
    } else {
      want += "--app=file://" + page + "\n--user-data-dir=" + profile + "\n" + edgeArgs;
    }
    // A browser runs beside the program: wait for its record.
    testutil::Eventually([&] { return read(dir.File("record")) == want; });
    EXPECT_EQ(read(dir.File("record")), want);
    struct stat st {};
    ASSERT_EQ(::stat(page.c_str(), &st), 0);
    // The page holding the address is readable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(read(page).find("location.replace(\"http://127.0.0.1:47823/#token=secret\")"),
              std::string::npos);
  }
  // An address with markup characters: the script gets it as a string, the link as its
  // attribute, each read back as the same address.
  {
    testutil::TempDir dir;
    stub(dir, "chromium");
    EnvGuard env;
    env.Set("PATH", dir.File("bin"));
    const std::string profile = dir.File("data/window");
    ASSERT_TRUE(OpenWindow("http://127.0.0.1:47823/?a=1&b='x'#t=\"<y>\"", profile));
    const std::string page = read(profile + "/open.html");
    // Each markup character in the link attribute is written as an entity, so it reads back as the
    // same address.
    EXPECT_NE(page.find("<a href=\"http://127.0.0.1:47823/?a=1&amp;b=&#39;x&#39;#t=&quot;&lt;y&gt;"
                        "&quot;\">"),
              std::string::npos)
        << page;
    // The browser runs beside the program: let it finish before its folder goes.
    testutil::Eventually([&] { return read(dir.File("record")).ends_with("VantorelStudio\n"); });
  }
  // Nothing at all: the opener's failure comes back.
  testutil::TempDir dir;
  // With no browser on PATH, OpenWindow returns OpenPath's failure text for exit code 3.
  stub(dir, "xdg-open", 3);
  EnvGuard env;
  env.Set("PATH", dir.File("bin"));
  auto st = OpenWindow("http://127.0.0.1:1/", dir.File("w"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "xdg-open exited with code 3");
}

TEST(Shell, OpenPathAndSingleInstance) {
  testutil::TempDir dir;
  stub(dir, "xdg-open");
  EnvGuard env;
  env.Set("PATH", dir.File("bin"));
  // Goes through as one argument, with no shell to run the $( ) or the semicolon.
  ASSERT_TRUE(OpenPath("/some folder/with ; $(rm -rf x)"));
  EXPECT_EQ(read(dir.File("record")), "[xdg-open]\n/some folder/with ; $(rm -rf x)\n");
  // A NUL in the path fails before anything is started.
  EXPECT_FALSE(OpenPath(std::string("a\0b", 3)));

  ::mkdir(dir.File("run").c_str(), 0700);
  env.Set("XDG_RUNTIME_DIR", dir.File("run"));
  EXPECT_EQ(RuntimeDir(), dir.File("run"));
  EXPECT_TRUE(SingleInstance());
  // Returns true from the descriptor already held, without opening the file again.
  EXPECT_TRUE(SingleInstance()) << "held by this process already";
  // Another holder (a second open of the file, as another process would have) cannot take it.
  int other = ::open(dir.File("run/VantorelStudio.SingleInstance.lock").c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  // flock locks belong to the open file description, so a second open conflicts even within one
  // process.
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
}

TEST(Idle, NoDisplayMeansZero) {
  EnvGuard env;
  env.Set("DISPLAY", "");
  // Without an X display the time is unknown: 0. (The first call decides for the process.)
  EXPECT_EQ(IdleFor().count(), 0);
  // No display was opened, so there is no screensaver extension to ask.
  EXPECT_FALSE(IdleKnown());
  // Beep finds no display and does nothing.
  Beep();
  AllowForeground();
}

}  // namespace
}  // namespace vantorel::winui
