// The transport under hostile and idle clients, through raw sockets on 127.0.0.1: the head's
// deadline, guards before the body, bounded bodies and ranges, slow stream readers, and the
// shutdown of requests in flight.
#include <gtest/gtest.h>

#include <thread>

#include "api/testing/fixture.h"
#include "base/file.h"
#include "testutil/eventually.h"

namespace vantorel::api {
namespace {

using namespace std::chrono_literals;
using testing::Fixture;
using testing::kToken;
using testing::RawConn;
using testing::StatusOf;


// A head that trickles in byte by byte is cut at the head's deadline, counted from its first
// byte, however often bytes come; the server keeps answering others meanwhile.
TEST(Transport, TheHeadHasOneDeadlineFromItsFirstByte) {
  Fixture f({.engine = false});
  f.server->deadlines.head = 600ms;
  f.Start();
  RawConn slow(f.port);
  const std::string head = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const auto start = std::chrono::steady_clock::now();
  size_t sent = 0;
  while (sent < head.size() && slow.Send(head.substr(sent, 1))) {
    ++sent;
    std::this_thread::sleep_for(50ms);
    if (slow.ReadToEnd(1ms)) break;
  }
  EXPECT_TRUE(slow.ReadToEnd());
  EXPECT_LT(sent, head.size()) << "the head was never cut";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(f.Get("/api/state").status, 200);
}

// Host and token are read on the head: a refused upload is answered before any byte of its
// body is sent, and the connection closes.
TEST(Transport, GuardsAnswerBeforeTheBody) {
  Fixture f({.engine = false});
  f.Start();
  struct Case {
    const char* name;
    std::string head;
    int status;
  } cases[] = {
      {"no token",
       "POST /api/images HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
       "boundary=x\r\nContent-Length: 62914560\r\n\r\n",
       401},
      {"foreign host",
       std::string("POST /api/values HTTP/1.1\r\nHost: evil.example\r\nX-Vantorel-Token: ") +
           kToken + "\r\nContent-Length: 62914560\r\n\r\n",
       403},
  };
  for (const auto& c : cases) {
    RawConn conn(f.port);
    ASSERT_TRUE(conn.Send(c.head));
    ASSERT_TRUE(conn.ReadToEnd()) << c.name;
    EXPECT_EQ(StatusOf(conn.Got()), c.status) << c.name << ": " << conn.Got();
    EXPECT_NE(conn.Got().find("Connection: close"), std::string::npos) << c.name;
  }
}

// A POST without a body reaches the route, which names what is missing; a JSON body past its
// limit is cut there; an upload past its limit is refused with 413; one range at most.
TEST(Transport, BodiesAndRanges) {
  Fixture f({.engine = false});
  f.Start();
  auto noBody = testing::RawRequest(
      f.port, std::string("POST /api/values HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vantorel-Token: ") +
                  kToken + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(StatusOf(noBody), 400) << noBody;
  EXPECT_NE(noBody.find("{\"error\":\"the request has no body: send JSON\"}"), std::string::npos)
      << noBody;

  RawConn upload(f.port);
  ASSERT_TRUE(upload.Send(std::string("POST /api/images HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                      "X-Vantorel-Token: ") +
                          kToken +
                          "\r\nContent-Type: multipart/form-data; boundary=x\r\n"
                          "Content-Length: 70000000\r\nExpect: 100-continue\r\n\r\n"));
  ASSERT_TRUE(upload.ReadToEnd());
  EXPECT_EQ(StatusOf(upload.Got()), 413) << upload.Got();
  EXPECT_NE(upload.Got().find("the request body is over 64 MiB"), std::string::npos);

  // Ranges of a picture file: one is cut, more than one (or one that cannot be read) gets the
  // whole file, one past the end gets 416.
  const std::string png = "\x89PNG\r\n\x1a\nabc";  // 11 bytes
  ASSERT_TRUE(base::WriteFileAtomic(f.tmp.File("images/r.png"), png, 0644));
  std::string many = "bytes=0-";
  for (int i = 0; i < 2000; ++i) many += ",0-";
  struct Case {
    std::string range;
    int status;
    std::string body;
  } cases[] = {
      {"bytes=1-3", 206, png.substr(1, 3)},
      {"bytes=8-", 206, "abc"},
      {"bytes=-2", 206, "bc"},
      {many, 200, png},
      {"bytes=x-y", 200, png},
      {"bytes=20-30", 416, ""},
  };
  for (const auto& c : cases) {
    auto r = testing::Call(f.port, "GET", "/api/images/r.png",
                           {f.Auth(), "Range: " + c.range});
    EXPECT_EQ(r.status, c.status) << c.range.substr(0, 20);
    EXPECT_EQ(r.body, c.body) << c.range.substr(0, 20);
  }
}

// A stream whose client stops reading is dropped once its socket and queue are full for the
// stall time; another stream meanwhile gets every event.
TEST(Transport, ASlowStreamReaderIsDropped) {
  Fixture f({.engine = false});
  f.server->deadlines.stall = 300ms;
  f.Start();
  const std::string req =
      std::string("GET /api/events?token=") + kToken + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  RawConn fast(f.port);
  RawConn stalled(f.port, /*small receive buffer*/ true);
  ASSERT_TRUE(fast.Send(req));
  ASSERT_TRUE(stalled.Send(req));
  ASSERT_TRUE(fast.ReadUntil("event: hello"));
  ASSERT_TRUE(stalled.ReadUntil("event: hello"));
  ASSERT_EQ(f.server->Hub().count(), 2u);
  const auto payload = base::json::Record({{"pad", std::string(32 * 1024, 'x')}});
  size_t sent = 0;
  for (; sent < 2000 && f.server->Hub().count() == 2; ++sent) {
    f.server->Hub().publish("big", payload);
    ASSERT_TRUE(fast.ReadCount("event: big", sent + 1)) << sent;
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(testutil::Eventually([&] { return f.server->Hub().count() == 1; }));
  f.server->Hub().publish("after", base::json::Record({{"n", 1}}));
  EXPECT_TRUE(fast.ReadUntil("event: after"));
}

// Shutdown closes idle connections at once and still answers a request in flight that ends
// before its deadline.
TEST(Transport, ShutdownAnswersRequestsInFlight) {
  // The engine does not run, so activation waits in its handler until its own clock moves.
  Fixture f({.engine = true, .runEngine = false});
  f.Start();
  RawConn idle(f.port);
  ASSERT_TRUE(idle.Send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  ASSERT_TRUE(idle.ReadUntil("</title>"));
  RawConn busy(f.port);
  ASSERT_TRUE(busy.Send(std::string("POST /api/scenes/s1/activate HTTP/1.1\r\nHost: localhost\r\n"
                                    "Content-Length: 0\r\nX-Vantorel-Token: ") +
                        kToken + "\r\n\r\n"));
  ASSERT_TRUE(f.engineClock.WaitForSleepers(1));

  std::atomic<bool> done{false};
  std::jthread shut([&] {
    f.server->Shutdown();
    done = true;
  });
  EXPECT_TRUE(idle.ReadToEnd()) << "an idle connection is closed at once";
  EXPECT_FALSE(done.load());
  // The handler gives up on its own clock, before the shutdown's deadline on the server's.
  f.engineClock.Advance(31s);
  EXPECT_TRUE(busy.ReadUntil("display engine is busy"));
  shut.join();
  EXPECT_TRUE(busy.ReadToEnd());
}

}  // namespace
}  // namespace vantorel::api
