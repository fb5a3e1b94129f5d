#include "device/serial_port_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <future>
#include <thread>

#include "device/closable_fd_linux.h"
#include "device/serial_port.h"
#include "testutil/eventually.h"
#include "testutil/fake_pad.h"
#include "testutil/fd.h"
#include "testutil/temp_dir.h"

namespace vantorel::device {
namespace {

using namespace std::chrono_literals;

TEST(SerialPort, PortPathAndOpenErrors) {
  EXPECT_EQ(portPath("ttyACM0"), "/dev/ttyACM0");
  EXPECT_EQ(portPath("/dev/ttyACM0"), "/dev/ttyACM0");
  EXPECT_EQ(portPath("/dev/pts/3"), "/dev/pts/3");

  struct Row {
    int err;
    base::ErrorKind kind;
    bool busy;
  };
  const Row rows[] = {
      {EBUSY, base::ErrorKind::Busy, true},         {EWOULDBLOCK, base::ErrorKind::Busy, true},
      {EACCES, base::ErrorKind::Permission, false}, {EPERM, base::ErrorKind::Permission, false},
      {ENOENT, base::ErrorKind::NotFound, false},   {EIO, base::ErrorKind::Other, false},
  };
  for (const auto& r : rows) {
    base::Error e = openError("/dev/ttyACM7", r.err);
    EXPECT_EQ(e.Kind(), r.kind) << r.err;
    EXPECT_EQ(isBusy(e), r.busy) << r.err;
  }
  EXPECT_EQ(openError("/dev/ttyACM7", ENOENT).What(),
            "open /dev/ttyACM7: no such file or directory");
  // A read's EIO is the far end gone, as a read of nothing after a hang-up is.
  EXPECT_TRUE(readError("/dev/ttyACM7", EIO).Is(base::ErrorKind::EndOfFile));
  EXPECT_EQ(readError("/dev/ttyACM7", EIO).What(), "the port hung up");
  EXPECT_EQ(readError("/dev/ttyACM7", EBADF).What(), "read /dev/ttyACM7: bad file descriptor");
  EXPECT_NE(openError("/nonexistent/x", EACCES).What().find("\"dialout\" group"),
            std::string::npos);
}

TEST(SerialPort, OpenReadWriteClose) {
  testutil::TempDir tmp;
  testutil::FakePad pad(tmp.path());
  auto port = OpenPort(pad.Path());
  ASSERT_TRUE(port) << port.error().What();

  // Written bytes reach the pad as one frame.
  auto w = (*port)->Write(std::string("tvq\x01x", 5));
  EXPECT_TRUE(w.status);
  EXPECT_EQ(w.n, 5u);
  ASSERT_TRUE(pad.WaitFrames(1));
  EXPECT_EQ(pad.Commands(), std::vector<std::string>{"x"});
  EXPECT_EQ((*port)->Write("").n, 0u);

  pad.SendRaw("hello");
  char buf[16];
  auto r = (*port)->Read(buf, sizeof buf);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(std::string(buf, r.n), "hello");

  EXPECT_TRUE((*port)->Close());
  EXPECT_TRUE((*port)->Close());  // the second close does nothing
  r = (*port)->Read(buf, sizeof buf);
  EXPECT_EQ(r.n, 0u);
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().What(), kErrClosed);
  w = (*port)->Write("x");
  ASSERT_FALSE(w.status);
  EXPECT_EQ(w.status.error().What(), kErrClosed);
}

TEST(SerialPort, SecondOpenIsBusyUntilClosed) {
  testutil::TempDir tmp;
  testutil::FakePad pad(tmp.path());
  auto first = OpenPort(pad.Path());
  ASSERT_TRUE(first);
  auto second = OpenPort(pad.TtyPath());  // the same device under its other name
  ASSERT_FALSE(second);
  EXPECT_TRUE(isBusy(second.error())) << second.error().What();
  (void)(*first)->Close();
  auto third = OpenPort(pad.TtyPath());
  EXPECT_TRUE(third) << third.error().What();
}

// The exclusive mark goes with the port, however it is closed: a pseudo-terminal (the fake pad's,
// or a bridge a user sets up) keeps the mark while its other side is open, and a kept mark
// refuses every later open by a user without CAP_SYS_ADMIN as "in use by another program".
TEST(SerialPort, EveryCloseClearsTheExclusiveMark) {
  testutil::TempDir tmp;
  testutil::FakePad pad(tmp.path());
  // Opened before the port is, and unmarked, so it reads the mark whoever runs the test.
  testutil::Fd watch(::open(pad.TtyPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_GE(watch.fd, 0) << errnoText(errno);
  const auto marked = [&] {
    int on = -1;
    EXPECT_EQ(::ioctl(watch.fd, TIOCGEXCL, &on), 0) << errnoText(errno);
    return on;
  };
  struct Row {
    const char* name;
    std::function<void(std::shared_ptr<Port>&)> close;
  };
  const Row rows[] = {
      {"Close", [](std::shared_ptr<Port>& p) { ASSERT_TRUE(p->Close()); }},
      {"the last holder going", [](std::shared_ptr<Port>& p) { p.reset(); }},
      {"Close from two threads at once",
       [](std::shared_ptr<Port>& p) {
         auto other = std::async(std::launch::async, [p] { return p->Close(); });
         EXPECT_TRUE(p->Close());
         EXPECT_TRUE(other.get());
       }},
  };
  for (const auto& r : rows) {
    auto port = OpenPort(pad.Path());
    ASSERT_TRUE(port) << r.name << ": " << port.error().What();
    EXPECT_EQ(marked(), 1) << r.name << ": open and not marked exclusive";
    r.close(*port);
    EXPECT_EQ(marked(), 0) << r.name;
  }
  // The port opens again at once, for any user.
  auto again = OpenPort(pad.Path());
  ASSERT_TRUE(again) << again.error().What();
  (void)(*again)->Close();
}

// A mark another program set is that program's: a user's open finds the port busy, and root's
// open (which the mark does not stop) leaves the mark as it found it.
TEST(SerialPort, AnotherProgramsMarkIsLeftAlone) {
  testutil::TempDir tmp;
  testutil::FakePad pad(tmp.path());
  testutil::Fd other(::open(pad.TtyPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_GE(other.fd, 0) << errnoText(errno);
  ASSERT_EQ(::ioctl(other.fd, TIOCEXCL), 0) << errnoText(errno);
  auto port = OpenPort(pad.Path());
  if (port) {
    EXPECT_EQ(::geteuid(), 0u) << "the mark did not stop a user's open";
    (void)(*port)->Close();
  } else {
    EXPECT_TRUE(isBusy(port.error())) << port.error().What();
  }
  int on = -1;
  ASSERT_EQ(::ioctl(other.fd, TIOCGEXCL, &on), 0) << errnoText(errno);
  EXPECT_EQ(on, 1);
  ::ioctl(other.fd, TIOCNXCL);
}

// A close that finds another thread's close under way (its users still leaving) returns only
// once the descriptor is gone: the caller that reopens the port next must not find its own
// lock and take it for another program's.
TEST(SerialPort, EveryCloseReturnsWithThePortReleased) {
  testutil::TempDir tmp;
  testutil::FakePad pad(tmp.path());
  const int fd = ::open(pad.TtyPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ClosableFd f(fd, ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  auto user = std::make_unique<ClosableFd::Use>(f);  // a reader or writer not gone yet
  ASSERT_TRUE(user->ok());
  auto first = std::async(std::launch::async, [&] { return f.Close(); });
  ASSERT_TRUE(testutil::Eventually([&] { return f.closed(); }));
  std::atomic<bool> closing{false};
  auto reopen = std::async(std::launch::async, [&] {
    closing = true;
    (void)f.Close();
    return OpenPort(pad.TtyPath());
  });
  ASSERT_TRUE(testutil::Eventually([&] { return closing.load(); }));
  user.reset();
  auto port = reopen.get();
  ASSERT_TRUE(port) << port.error().What();
  EXPECT_EQ(first.get(), 0);
  (void)(*port)->Close();
}

TEST(SerialPort, CloseWakesABlockedReader) {
  testutil::TempDir tmp;
  testutil::FakePad pad(tmp.path());
  auto port = OpenPortWith(pad.Path(), {3000ms});
  ASSERT_TRUE(port);
  auto reader = std::async(std::launch::async, [p = *port] {
    char buf[8];
    return p->Read(buf, sizeof buf);
  });
  EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);
  (void)(*port)->Close();
  ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
  auto r = reader.get();
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().What(), kErrClosed);
}

TEST(SerialPort, HangUpEndsTheRead) {
  testutil::TempDir tmp;
  testutil::FakePad pad(tmp.path());
  auto port = OpenPort(pad.Path());
  ASSERT_TRUE(port);
  pad.HangUp();
  char buf[8];
  auto r = (*port)->Read(buf, sizeof buf);
  ASSERT_FALSE(r.status);
  EXPECT_TRUE(r.status.error().Is(base::ErrorKind::EndOfFile)) << r.status.error().What();
}

TEST(SerialPort, StalledPadTakesNoData) {
  testutil::TempDir tmp;
  testutil::FakePad pad(tmp.path());
  pad.StopReading(true);
  auto port = OpenPortWith(pad.Path(), {20ms});
  ASSERT_TRUE(port);
  // More than the pseudo-terminal holds: part goes out, then four empty waits end the write.
  const std::string big(100'000, 'x');
  auto w = (*port)->Write(big);
  ASSERT_FALSE(w.status);
  EXPECT_EQ(w.status.error().What(), kErrNoData);
  EXPECT_GT(w.n, 0u);
  EXPECT_LT(w.n, big.size());

  // Nothing more fits: the next write takes nothing. The kernel moves what the pty holds to
  // the pad's side on a worker of its own, which under load may come after the write gave up
  // and open a little room; a write may fill that, and once it is gone a write takes nothing.
  ASSERT_TRUE(testutil::Eventually([&] {
    w = (*port)->Write("more");
    return w.n == 0;
  })) << w.n;
  ASSERT_FALSE(w.status);
  EXPECT_EQ(w.status.error().What(), kErrNoData);
}

TEST(SerialPort, CloseEndsAStalledWriteAtOnce) {
  testutil::TempDir tmp;
  testutil::FakePad pad(tmp.path());
  pad.StopReading(true);
  auto port = OpenPortWith(pad.Path(), {std::chrono::milliseconds(60'000)});
  ASSERT_TRUE(port);
  auto writer =
      std::async(std::launch::async, [p = *port] { return p->Write(std::string(100'000, 'x')); });
  // Bytes waiting at the pad show the write has begun; it then stalls on the full buffer.
  testutil::Eventually([&] { return !pad.Idle(); });
  EXPECT_EQ(writer.wait_for(50ms), std::future_status::timeout);
  (void)(*port)->Close();
  ASSERT_EQ(writer.wait_for(5s), std::future_status::ready);
  auto w = writer.get();
  ASSERT_FALSE(w.status);
  EXPECT_EQ(w.status.error().What(), kErrNoData);
}

// Opening a port the user may not use gives the permission text, not the busy one. Root opens
// any port, so as root a child that drops to an unprivileged user tries it; any other user
// tries a port of its own that grants it nothing.
TEST(SerialPort, PermissionDeniedIsNotBusy) {
  testutil::TempDir tmp;
  testutil::FakePad pad(tmp.path());
  const std::string tty = pad.TtyPath();
  // The open's outcome as a kind letter (o opened, p permission, x other) and its text.
  const auto attempt = [&] {
    auto p = OpenPort(tty);
    const char kind = p ? 'o' : (p.error().Is(base::ErrorKind::Permission) ? 'p' : 'x');
    return kind + (p ? std::string("opened") : p.error().What());
  };
  std::string got;
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(tty.c_str(), 0), 0) << errnoText(errno);
    got = attempt();
    ::chmod(tty.c_str(), 0600);
  } else {
    ::chmod(tty.c_str(), 0600);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      const std::string msg = attempt();
      (void)!::write(fds[1], msg.data(), msg.size());
      ::_exit(0);
    }
    ::close(fds[1]);
    char buf[512];
    for (ssize_t k; (k = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, k);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], 'p') << got;
  EXPECT_NE(got.find("permission denied; add your user to the"), std::string::npos) << got;
}

}  // namespace
}  // namespace vantorel::device
