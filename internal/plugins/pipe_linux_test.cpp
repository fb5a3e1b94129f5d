#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "plugins/pipe.h"
#include "testutil/temp_dir.h"

namespace vantorel::plugins {
namespace {

// Points the socket folder into a temporary folder for the test's lifetime.
class RuntimeDir {
 public:
  RuntimeDir() { ::setenv("XDG_RUNTIME_DIR", tmp_.path().c_str(), 1); }
  ~RuntimeDir() { ::unsetenv("XDG_RUNTIME_DIR"); }
  std::string Folder() const { return tmp_.path() + "/vantorel"; }

 private:
  testutil::TempDir tmp_;
};

std::string readN(Conn& c, size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    auto r = c.Read(out.data() + got, n - got);
    if (!r || *r == 0) break;
    got += *r;
  }
  out.resize(got);
  return out;
}

TEST(Pipe, ConnectsReadsWritesAndReportsThePeer) {
  RuntimeDir rt;
  auto l = Listen("vantorel-studio");
  ASSERT_TRUE(l) << l.error().What();
  EXPECT_EQ(PipePath("vantorel-studio"), rt.Folder() + "/vantorel-studio");
  struct stat st {};
  ASSERT_EQ(::stat(rt.Folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto accepted = std::async(std::launch::async, [&] { return (*l)->Accept(); });
  auto c = Dial("vantorel-studio");
  ASSERT_TRUE(c) << c.error().What();
  auto s = accepted.get();
  ASSERT_TRUE(s) << s.error().What();
  EXPECT_EQ((*s)->PID(), ::getpid());

  // A write larger than the socket buffers arrives whole.
  const std::string big(1 << 20, 'q');
  auto w = std::async(std::launch::async, [&] { return (*c)->Write(big); });
  EXPECT_EQ(readN(**s, big.size()), big);
  ASSERT_TRUE(w.get());
  char b = 0;
  auto zero = (*s)->Read(&b, 0);
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, 0u);

  // The client going away is the end of the stream.
  ASSERT_TRUE((*c)->Close());
  auto end = (*s)->Read(&b, 1);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 0u);
}

TEST(Pipe, CloseEndsBlockedAcceptAndRead) {
  RuntimeDir rt;
  auto l = Listen("vantorel-studio");
  ASSERT_TRUE(l);
  auto blocked = std::async(std::launch::async, [&] { return (*l)->Accept(); });
  // Not a timing assertion: the accept may or may not have started waiting yet; either way
  // it must end with the closed error.
  std::this_thread::yield();
  ASSERT_TRUE((*l)->Close());
  auto r = blocked.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), kErrListenerClosed);
  EXPECT_EQ((*l)->Accept().error().What(), kErrListenerClosed);
  EXPECT_TRUE((*l)->Close());  // twice is harmless
  // The socket file went with the listener.
  EXPECT_NE(::access(PipePath("vantorel-studio").c_str(), F_OK), 0);

  auto l2 = Listen("vantorel-studio");
  ASSERT_TRUE(l2);
  auto acc = std::async(std::launch::async, [&] { return (*l2)->Accept(); });
  auto c = Dial("vantorel-studio");
  ASSERT_TRUE(c);
  auto s = acc.get();
  ASSERT_TRUE(s);
  auto reading = std::async(std::launch::async, [&] {
    char buf[16];
    return (*s)->Read(buf, sizeof buf);
  });
  ASSERT_TRUE((*s)->Close());
  auto got = reading.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 0u);
  EXPECT_TRUE((*s)->Close());
}

// One task accepts on both pipes: each client comes with the index of its pipe, and closing
// either listener ends the wait.
TEST(Pipe, AcceptAnyOfSeveralListeners) {
  RuntimeDir rt;
  auto a = Listen("pipe-a");
  auto b = Listen("pipe-b");
  ASSERT_TRUE(a && b);
  const std::vector<Listener*> both{a->get(), b->get()};
  for (auto [name, want] : {std::pair{"pipe-b", size_t{1}}, std::pair{"pipe-a", size_t{0}}}) {
    auto accepted = std::async(std::launch::async, [&] { return AcceptAny(both); });
    auto c = Dial(name);
    ASSERT_TRUE(c) << c.error().What();
    auto got = accepted.get();
    ASSERT_TRUE(got) << got.error().What();
    EXPECT_EQ(got->first, want) << name;
    EXPECT_EQ(got->second->PID(), ::getpid());
  }
  auto blocked = std::async(std::launch::async, [&] { return AcceptAny(both); });
  std::this_thread::yield();
  ASSERT_TRUE((*b)->Close());
  auto r = blocked.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), kErrListenerClosed);
}

TEST(Pipe, SecondServerIsRefusedAndLeftoverSocketReplaced) {
  RuntimeDir rt;
  auto first = Listen("qtl-macropad");
  ASSERT_TRUE(first);
  auto second = Listen("qtl-macropad");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().What(), kErrPipeInUse);
  // The refused server did not take the first one's socket away.
  EXPECT_TRUE(Dial("qtl-macropad"));

  // A socket file nobody serves (a program that crashed) is replaced.
  const std::string stale = PipePath("vantorel-studio");
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, stale.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  auto again = Listen("vantorel-studio");
  ASSERT_TRUE(again) << again.error().What();
  auto acc = std::async(std::launch::async, [&] { return (*again)->Accept(); });
  EXPECT_TRUE(Dial("vantorel-studio"));
  EXPECT_TRUE(acc.get());
}

TEST(Pipe, RefusesAFolderOthersCanEnter) {
  RuntimeDir rt;
  ASSERT_EQ(::mkdir(rt.Folder().c_str(), 0755), 0);
  auto l = Listen("vantorel-studio");
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().What(), rt.Folder() + " is open to other users (mode 755)");
  ASSERT_EQ(::chmod(rt.Folder().c_str(), 0700), 0);
  EXPECT_TRUE(Listen("vantorel-studio"));
}

// A client running as another user is closed before it can say anything. The socket folder
// already keeps other users out; the child opens the socket's path while still root and reaches
// it through that descriptor after changing user, so only the credentials check is left.
TEST(Pipe, ClosesAClientOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  RuntimeDir rt;
  auto l = Listen("vantorel-studio");
  ASSERT_TRUE(l);
  ASSERT_EQ(::chmod(PipePath("vantorel-studio").c_str(), 0777), 0);
  auto acc = std::async(std::launch::async, [&] { return (*l)->Accept(); });
  const std::string path = PipePath("vantorel-studio");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int path_fd = ::open(path.c_str(), O_PATH);
    if (path_fd < 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(10);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "/proc/self/fd/%d", path_fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(20 + errno);
    (void)!::send(fd, "QTLV", 4, MSG_NOSIGNAL);
    // Should the host keep the connection, the test fails instead of hanging.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char b;
    // The host closes the connection: the read sees the end (or a reset).
    _exit(::read(fd, &b, 1) <= 0 ? 0 : 12);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The refused client never reached Accept's caller; a client of this user does.
  auto c = Dial("vantorel-studio");
  ASSERT_TRUE(c);
  auto s = acc.get();
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)->PID(), ::getpid());
}

}  // namespace
}  // namespace vantorel::plugins
