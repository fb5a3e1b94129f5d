// The fake pad's port leads to its own terminal only while the pad is up: a program still
// retrying the port of a pad that went away must never reach another test's terminal when that
// one takes the freed number.
#include "testutil/fake_pad.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/process.h"
#include "testutil/eventually.h"
#include "testutil/temp_dir.h"

namespace vantorel::testutil {
namespace {

namespace fs = std::filesystem;

// Pseudo-terminals opened until one has the wanted name (the kernel hands out the lowest free
// number, so it comes within the numbers in use). Only that one is kept; on a shared machine
// another program may have taken the number first, and then the port must lead nowhere all
// the same.
struct Taker {
  int fd = -1;
  std::string name;
  explicit Taker(const std::string& want) {
    std::vector<int> others;
    for (int i = 0; i < 512 && name != want; ++i) {
      const int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (m < 0) break;
      char n[128];
      if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, n, sizeof n) != 0) {
        others.push_back(m);
        continue;
      }
      if (n == want) {
        fd = m;
        name = n;
      } else {
        others.push_back(m);
      }
    }
    for (const int m : others) ::close(m);
  }
  ~Taker() {
    if (fd >= 0) ::close(fd);
  }
};

// What an open of the path finds: "" when it opens a terminal, else the error's text.
std::string openOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  const bool tty = ::isatty(fd) != 0;
  ::close(fd);
  return tty ? "" : "not a terminal";
}

void expectLeadsNowhere(const std::string& path, const std::string& old_tty) {
  Taker taker(old_tty);
  SCOPED_TRACE(taker.fd >= 0 ? "the old number " + old_tty + " taken by a new terminal"
                             : "the old number " + old_tty + " not taken again");
  std::error_code ec;
  EXPECT_FALSE(fs::exists(fs::symlink_status(path, ec))) << fs::read_symlink(path, ec);
  EXPECT_EQ(openOf(path), "No such file or directory");
}

TEST(FakePad, ThePortLeadsNowhereOnceThePadIsGone) {
  const struct {
    const char* name;
    std::function<void(std::unique_ptr<FakePad>&)> gone;
    bool comes_back;
  } cases[] = {
      {"hang-up", [](std::unique_ptr<FakePad>& p) { p->HangUp(); }, true},
      {"end", [](std::unique_ptr<FakePad>& p) { p.reset(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto pad = std::make_unique<FakePad>(dir.path());
    const std::string path = pad->Path();
    const std::string tty = pad->TtyPath();
    ASSERT_EQ(openOf(path), "");
    EXPECT_EQ(fs::read_symlink(path).string(), tty);

    c.gone(pad);
    expectLeadsNowhere(path, tty);
    if (!c.comes_back) continue;

    // Plugged again: the same port, on a terminal of its own.
    pad->Replug();
    EXPECT_EQ(fs::read_symlink(path).string(), pad->TtyPath());
    EXPECT_EQ(openOf(path), "");
    ASSERT_TRUE(pad->SendLine("hello"));
  }
}

// The program the browser tests start: its port goes on "unplug", comes back on "plug", and
// goes when the program ends, whether its input closes or a signal ends it.
TEST(FakePad, TheProgramsPortLeadsNowhereOnceItsPadIsGone) {
  const struct {
    const char* name;
    std::function<void(base::Process&)> end;
  } cases[] = {
      {"input closed", [](base::Process& p) { p.CloseStdin(); }},
      {"terminated", [](base::Process& p) { ::kill(p.Pid(), SIGTERM); }},
      {"hung up", [](base::Process& p) { ::kill(p.Pid(), SIGHUP); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // A terminate signal lets the pad take its port away as it ends.
    auto p = base::Process::Start({.argv = {FAKE_PAD_BIN, dir.path()}, .death_signal = SIGTERM});
    ASSERT_TRUE(p) << p.error().What();
    std::string path;
    for (char ch; (*p)->Read(&ch, 1).value_or(0) == 1 && ch != '\n';) path += ch;
    ASSERT_EQ(path, dir.File("ttyACM0"));
    std::error_code ec;
    const std::string tty = fs::read_symlink(path, ec).string();
    ASSERT_EQ(openOf(path), "") << tty;

    ASSERT_TRUE((*p)->Write("unplug\n"));
    ASSERT_TRUE(Eventually([&] { return !fs::exists(fs::symlink_status(path, ec)); }));
    expectLeadsNowhere(path, tty);
    ASSERT_TRUE((*p)->Write("plug\n"));
    ASSERT_TRUE(Eventually([&] { return openOf(path).empty(); })) << openOf(path);

    const std::string again = fs::read_symlink(path, ec).string();
    c.end(**p);
    (*p)->Wait();
    expectLeadsNowhere(path, again);
  }
}

}  // namespace
}  // namespace vantorel::testutil
