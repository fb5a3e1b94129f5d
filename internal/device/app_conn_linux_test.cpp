#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <future>
#include <string>

#include "device/app_conn.h"
#include "proto/frames.h"
#include "testutil/temp_dir.h"

namespace vantorel::device {
namespace {

using namespace std::chrono_literals;

struct Pair {
  std::shared_ptr<Port> a, b;
};

Pair Connected() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  auto a = NewFdConn(fds[0]);
  auto b = NewFdConn(fds[1]);
  EXPECT_TRUE(a && b);
  return {*a, *b};
}

std::string ReadN(Port& p, size_t n) {
  std::string out;
  char buf[65536];
  while (out.size() < n) {
    IOResult r = p.Read(buf, std::min(sizeof buf, n - out.size()));
    if (!r.status) break;
    out.append(buf, r.n);
  }
  return out;
}

TEST(FdConn, CarriesBytesAndFrames) {
  Pair p = Connected();
  ASSERT_TRUE(p.a->Write("hello").status);
  EXPECT_EQ(ReadN(*p.b, 5), "hello");

  // Far more than the socket holds: the writer goes on as the reader takes it.
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  auto writer = std::async(std::launch::async, [&] { return p.a->Write(big); });
  EXPECT_EQ(ReadN(*p.b, big.size()), big);
  IOResult w = writer.get();
  EXPECT_TRUE(w.status);
  EXPECT_EQ(w.n, big.size());

  ASSERT_TRUE(p.b->Write(proto::QtlvEncode(proto::kEvent, R"({"event":"x"})")).status);
  ConnReader r(*p.a);
  auto f = proto::QtlvRead(r);
  ASSERT_TRUE(f) << f.error().What();
  EXPECT_EQ(f->type, proto::kEvent);
  EXPECT_EQ(f->payload, R"({"event":"x"})");
}

TEST(FdConn, EndsAndCloses) {
  // The peer sees a close at once, as the end of the stream.
  Pair p = Connected();
  ASSERT_TRUE(p.b->Close());
  IOResult r = p.a->Read(std::array<char, 8>{}.data(), 8);
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().What(), "EOF");
  EXPECT_TRUE(r.status.error().Is(base::ErrorKind::EndOfFile));
  ConnReader cr(*p.a);
  EXPECT_EQ(proto::QtlvRead(cr).error().What(), "EOF");
  // Writing to a peer that is gone is an error, not a signal that ends the program.
  IOResult w = p.a->Write(std::string(1 << 20, 'x'));
  EXPECT_FALSE(w.status);
  EXPECT_TRUE(p.b->Close());  // twice is fine

  // A close from another task ends a blocked read and a blocked write; later calls fail.
  Pair q = Connected();
  auto reader = std::async(std::launch::async, [&] {
    char buf[8];
    return q.a->Read(buf, sizeof buf);
  });
  auto writer =
      std::async(std::launch::async, [&] { return q.a->Write(std::string(8 << 20, 'y')); });
  ASSERT_TRUE(q.a->Close());
  const bool ended = reader.wait_for(10s) == std::future_status::ready &&
                     writer.wait_for(10s) == std::future_status::ready;
  if (!ended) (void)q.b->Close();  // the peer's end frees them, so a failing test still ends
  ASSERT_TRUE(ended);
  IOResult rr = reader.get();
  EXPECT_EQ(rr.status.error().What(), kErrClosed);
  IOResult ww = writer.get();
  EXPECT_EQ(ww.status.error().What(), kErrClosed);
  EXPECT_LT(ww.n, size_t(8 << 20));
  EXPECT_EQ(q.a->Write("z").status.error().What(), kErrClosed);
}

TEST(FdConn, DialsOnlyThisUsersSocket) {
  testutil::TempDir dir;
  const std::string path = dir.File("app.sock");
  int srv = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(srv, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(srv, 1), 0);

  auto c = DialUnix(path);
  ASSERT_TRUE(c) << c.error().What();
  int accepted = ::accept(srv, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  auto s = NewFdConn(accepted);
  ASSERT_TRUE(s);
  ASSERT_TRUE((*c)->Write("hi").status);
  EXPECT_EQ(ReadN(**s, 2), "hi");

  // The peer check itself: this user's socket passes, another user's is refused.
  EXPECT_TRUE(checkPeer(accepted, ::geteuid()));
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  auto other = checkPeer(fds[0], ::geteuid() + 1);
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().Is(base::ErrorKind::Permission));
  EXPECT_EQ(other.error().What(), "the process behind the socket runs as user " +
                                      std::to_string(::geteuid()) + ", not as " +
                                      std::to_string(::geteuid() + 1));
  ::close(fds[0]);
  ::close(fds[1]);

  struct Row {
    std::string path, want;
  };
  const Row rows[] = {
      {dir.File("missing.sock"),
       "connect " + dir.File("missing.sock") + ": no such file or directory"},
      {"", "socket path  is empty or too long"},
      {std::string(200, 'x'), "socket path " + std::string(200, 'x') + " is empty or too long"},
  };
  for (const auto& r : rows) {
    auto bad = DialUnix(r.path);
    ASSERT_FALSE(bad) << r.path;
    EXPECT_EQ(bad.error().What(), r.want);
  }
  ::close(srv);
}

}  // namespace
}  // namespace vantorel::device
