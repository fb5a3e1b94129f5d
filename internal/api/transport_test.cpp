// The transport under hostile and idle clients, through raw sockets on 127.0.0.1: the head's
// deadline, guards before the body, bounded bodies and ranges, chunked framing, the connection
// cap, slow stream readers and the streams' limits, and the shutdown of requests in flight.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "api/testing/fixture.h"
#include "base/file.h"
#include "testutil/dial.h"
#include "testutil/eventually.h"
#include "testutil/tcp_side.h"

namespace vantorel::api {
namespace {

using namespace std::chrono_literals;
using testing::Fixture;
using testing::kToken;
using testing::RawConn;
using testing::StatusOf;

std::string eventsRequest() {
  return std::string("GET /api/events?token=") + kToken + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// The server's side of one connection as the kernel shows it: whether it is still open, and
// the bytes it has not read yet and has not sent yet (all false and 0 once it is gone).
using ServerSide = testutil::TcpSide;
ServerSide serverSideOf(int serverPort, const RawConn& c) {
  return testutil::LoopbackTcpSide(serverPort, c.LocalPort()).value_or(ServerSide{});
}

// Whether the server has read everything sent on the connection so far.
bool serverRead(int serverPort, const RawConn& c) {
  return testutil::Eventually([&] {
    const auto s = testutil::LoopbackTcpSide(serverPort, c.LocalPort());
    return s && s->unread == 0;
  });
}

// Sends each piece once the server has read the one before, so each arrives on its own.
bool sendInPieces(int serverPort, RawConn& c, const std::vector<std::string>& pieces) {
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0 && !serverRead(serverPort, c)) return false;
    if (!c.Send(pieces[i])) return false;
  }
  return true;
}

std::string hexSize(size_t n) {
  std::ostringstream s;
  s << std::hex << n;
  return s.str();
}

// Opens an event stream on each connection and reads both hellos.
void openStreams(RawConn& a, RawConn& b) {
  const std::string req = eventsRequest();
  for (RawConn* c : {&a, &b}) {
    ASSERT_TRUE(c->Send(req));
  }
  for (RawConn* c : {&a, &b}) {
    ASSERT_TRUE(c->ReadUntil("event: hello"));
  }
}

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
// limit is cut there, declared or chunked; an upload past its limit is refused with 413; one
// range at most.
TEST(Transport, BodiesAndRanges) {
  Fixture f({.engine = false});
  f.Start();
  auto noBody = testing::RawRequest(
      f.port, std::string("POST /api/values HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vantorel-Token: ") +
                  kToken + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(StatusOf(noBody), 400) << noBody;
  EXPECT_NE(noBody.find("{\"error\":\"the request has no body: send JSON\"}"), std::string::npos)
      << noBody;

  // Past its limit a JSON body is cut there, whatever its framing, and the route answers what
  // it makes of the cut body; the connection closes.
  const std::string over = "{\"a\":\"" + std::string(Server::kMaxBody, 'x') + "\"}";
  const std::string headers =
      std::string("POST /api/values HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vantorel-Token: ") + kToken +
      "\r\nContent-Type: application/json\r\n";
  std::string replies[2];
  const std::string requests[2] = {
      headers + "Content-Length: " + std::to_string(over.size()) + "\r\n\r\n" + over,
      headers + "Transfer-Encoding: chunked\r\n\r\n" + hexSize(over.size()) + "\r\n" + over +
          "\r\n0\r\n\r\n",
  };
  for (int i = 0; i < 2; ++i) {
    RawConn conn(f.port);
    (void)conn.Send(requests[i]);  // the server stops reading at the limit
    conn.CloseWrite();
    ASSERT_TRUE(conn.ReadToEnd());
    replies[i] = conn.Got();
    EXPECT_EQ(StatusOf(replies[i]), 400) << replies[i].substr(0, 300);
    EXPECT_NE(replies[i].find("Connection: close\r\n"), std::string::npos);
  }
  EXPECT_EQ(replies[0], replies[1]) << "a chunked body past the limit is answered otherwise";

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
    auto r = testing::Call(f.port, "GET", "/api/images/r.png", {f.Auth(), "Range: " + c.range});
    EXPECT_EQ(r.status, c.status) << c.range.substr(0, 20);
    EXPECT_EQ(r.body, c.body) << c.range.substr(0, 20);
  }
}

// One value is at most 64 KiB: a larger one is refused with the limit named and nothing of
// the body is stored; one at the limit is stored.
TEST(Transport, AValueHasASizeLimit) {
  Fixture f({.engine = false});
  f.Start();
  const std::string fits(Server::kMaxValue, 'v');
  auto r = f.Post("/api/values", "{\"a\":1,\"big\":\"" + fits + "x\"}");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "{\"error\":\"the value custom.big is over 64 KiB\"}\n");
  EXPECT_FALSE(f.values.Get("custom.a"));
  r = f.Post("/api/values", "{\"big\":\"" + fits + "\"}");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(f.Get("/api/values").status, 200);
}

// A JSON body with more values than a body may hold is refused while it arrives, declared or
// chunked: the client sends 2 MiB of 16 and the answer comes, with the connection closed.
// Commas inside strings are no values: such a body is read whole and reaches its route.
TEST(Transport, ABodyOfTooManyValuesIsRefusedAsItArrives) {
  Fixture f({.engine = false});
  f.Start();
  std::string zeros = "{\"a\":[";
  while (zeros.size() + 4 < Server::kMaxBody) zeros += "0,";
  zeros += "0]}";
  const std::string commas = "{\"a\":\"" + std::string(Server::kMaxBodyValues * 2, ',') + "\"}";
  const std::string headers =
      std::string("POST /api/values HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vantorel-Token: ") + kToken +
      "\r\nContent-Type: application/json\r\n";
  auto sized = [&](const std::string& body, size_t sent) {
    return headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body.substr(0, sent);
  };
  // In chunks of 64 KiB, so the commas are counted across pieces and chunks.
  auto chunked = [&](const std::string& body, size_t sent) {
    std::string out = headers + "Transfer-Encoding: chunked\r\n\r\n";
    for (size_t at = 0; at < sent; at += 64 << 10) {
      const std::string piece = body.substr(at, std::min<size_t>(64 << 10, sent - at));
      out += hexSize(piece.size()) + "\r\n" + piece + "\r\n";
    }
    return sent == body.size() ? out + "0\r\n\r\n" : out;
  };
  const std::string bomb = "{\"error\":\"the JSON holds more than 100000 values\"}\n";
  const std::string big = "{\"error\":\"the value custom.a is over 64 KiB\"}\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string reply;
    bool closes;
  } cases[] = {
      {"declared zeros", sized(zeros, 2u << 20), 413, bomb, true},
      {"chunked zeros", chunked(zeros, 2u << 20), 413, bomb, true},
      {"declared commas in a string", sized(commas, commas.size()), 400, big, false},
      {"chunked commas in a string", chunked(commas, commas.size()), 400, big, false},
  };
  for (const auto& c : cases) {
    RawConn conn(f.port);
    ASSERT_TRUE(conn.Send(c.request)) << c.name;
    ASSERT_TRUE(conn.ReadUntil(c.reply)) << c.name << ": " << conn.Got().substr(0, 300);
    EXPECT_EQ(StatusOf(conn.Got()), c.status) << c.name;
    EXPECT_TRUE(conn.Got().ends_with("\r\n\r\n" + c.reply)) << c.name << ": " << conn.Got();
    EXPECT_EQ(conn.Got().find("Connection: close\r\n") != std::string::npos, c.closes) << c.name;
    if (c.closes) {
      EXPECT_TRUE(conn.ReadToEnd()) << c.name;
    }
  }
  EXPECT_TRUE(testutil::EventuallyCount([&] { return f.server->BodyBytes(); }, 0));
  EXPECT_EQ(f.Post("/api/values", "{\"after\":1}").status, 200);
}

// A refusal before the body is read leaves the connection open for the rest of the body, so a
// client that writes its whole request before it reads gets the answer, not a reset: a body of
// too many values, declared or chunked, one past the budget, one without the token.
TEST(Transport, AClientThatWritesItAllBeforeReadingGetsTheAnswer) {
  Fixture f({.engine = false});
  f.server->bodyBudget = 12u << 20;
  f.Start();
  auto zeros = [](size_t n) {
    std::string z = "{\"a\":[";
    while (z.size() + 4 < n) z += "0,";
    return z + "0]}";
  };
  const std::string token = std::string("X-Vantorel-Token: ") + kToken + "\r\n";
  auto sized = [&](const std::string& auth, const std::string& body) {
    return "POST /api/values HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  };
  const std::string bomb = zeros(Server::kMaxBody);
  std::string chunked = "POST /api/values HTTP/1.1\r\nHost: 127.0.0.1\r\n" + token +
                        "Transfer-Encoding: chunked\r\n\r\n";
  for (size_t at = 0; at < bomb.size(); at += 64 << 10) {
    const std::string piece = bomb.substr(at, 64 << 10);
    chunked += hexSize(piece.size()) + "\r\n" + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"8 MiB of zeros", sized(token, zeros(8u << 20)), 413},
      {"16 MiB of zeros, chunked", chunked, 413},
      {"16 MiB past the budget", sized(token, std::string(Server::kMaxBody, ' ')), 503},
      {"16 MiB without the token", sized("", bomb), 401},
  };
  for (const auto& c : cases) {
    RawConn conn(f.port);
    EXPECT_TRUE(conn.Send(c.request)) << c.name << ": the server closed before the end";
    EXPECT_TRUE(conn.ReadToEnd()) << c.name;
    EXPECT_EQ(StatusOf(conn.Got()), c.status) << c.name << ": " << conn.Got().substr(0, 300);
    EXPECT_NE(conn.Got().find("Connection: close\r\n"), std::string::npos) << c.name;
  }
  EXPECT_TRUE(testutil::EventuallyCount([&] { return f.server->BodyBytes(); }, 0));
}

// An early answer is read however slowly the rest of the body comes, as long as it keeps the
// bodies' pace: a client that writes a 20 MiB body of values at 4 MiB/s (real time, the
// server's clock along) before it reads gets its 413. What is dropped is on the server's clock
// too: a client that stops sending is closed once it is behind.
TEST(Transport, AnEarlyAnswerIsReadHoweverSlowlyTheBodyComes) {
  Fixture f({.engine = false});
  f.Start();
  constexpr size_t kBomb = 20u << 20;
  constexpr size_t kPiece = 256u << 10;  // 16 a second: 4 MiB/s
  std::string bomb = "{\"a\":[";
  while (bomb.size() + 4 < kBomb) bomb += "0,";
  bomb += "0]}";
  RawConn writer(f.port);
  ASSERT_TRUE(writer.Send(std::string("POST /api/values HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
                          "X-Vantorel-Token: " + kToken +
                          "\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(bomb.size()) + "\r\n\r\n"));
  const auto gap =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(1s) * kPiece / (4u << 20);
  auto next = std::chrono::steady_clock::now();
  for (size_t at = 0; at < bomb.size(); at += kPiece) {
    ASSERT_TRUE(writer.Send(std::string_view(bomb).substr(at, kPiece)))
        << "the server closed after " << (at >> 20) << " MiB";
    // The client's own pace, not a wait for the server.
    next += gap;
    std::this_thread::sleep_until(next);
    f.clock.Advance(std::chrono::duration_cast<base::Duration>(gap));
  }
  EXPECT_TRUE(writer.ReadToEnd());
  EXPECT_EQ(StatusOf(writer.Got()), 413) << writer.Got().substr(0, 300);
  EXPECT_TRUE(writer.Got().ends_with("{\"error\":\"the JSON holds more than 100000 values\"}\n"))
      << writer.Got().substr(0, 300);

  // Refused at its head (no token), then 1 MiB a second for 2 s, then nothing: the drain goes
  // on while the bytes come and ends once they are behind.
  RawConn stops(f.port);
  ASSERT_TRUE(stops.Send(std::string("POST /api/values HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
                         "Content-Length: 16777216\r\n\r\n"));
  ASSERT_TRUE(stops.ReadToEnd());
  EXPECT_EQ(StatusOf(stops.Got()), 401) << stops.Got();
  for (int second = 0; second < 2; ++second) {
    ASSERT_TRUE(stops.Send(std::string(1 << 20, ' ')));
    ASSERT_TRUE(serverRead(f.port, stops));
    f.clock.Advance(1s);
    EXPECT_TRUE(serverSideOf(f.port, stops).held) << "the drain ended while bytes came";
  }
  // 2 MiB came in 2 s; at 20 s the pace asks for 64 KiB and 18 s at 128 KiB.
  f.clock.Advance(18s);
  EXPECT_TRUE(testutil::Eventually([&] { return !serverSideOf(f.port, stops).held; }))
      << "the drain outlived its pace";
}

// A connection for a client that gives up a read after 30 s (a guard against a hung test).
int dialGuarded(int port) {
  const int fd = testutil::DialLoopback(port);
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// A big reply of a route that never waits is built on the pool once the route is known to make
// one, and it is the same reply: with the store at its bounds and a value changing after every
// reply, four clients polling GET /api/state get every state whole while a static GET is
// answered beside them. How long the static GET takes beside the polls, against alone, is
// recorded, not asserted (bench/http_hostile measures it on an idle machine).
TEST(Transport, BigStateRepliesLeaveOtherClientsServed) {
  Fixture f({.engine = false});
  f.Start();
  // The store at its bounds: 1,000 values, keys of 256 bytes, 4 MiB of text in all.
  data::Batch batch;
  for (int i = 0; i < 1000; ++i) {
    std::string key = "custom.v" + std::to_string(i);
    key.resize(256, 'k');
    batch.emplace(std::move(key), std::string((4u << 20) / 1000 - 256, 'x'));
  }
  f.values.SetMany("api", batch);
  const auto once = f.Get("/api/state");
  const auto again = f.Get("/api/state");
  ASSERT_EQ(once.status, 200);
  EXPECT_GT(once.body.size(), 4u << 20);
  EXPECT_EQ(again.body, once.body) << "the state built on the pool differs";

  const std::string page = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
  const std::string state =
      std::string("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vantorel-Token: ") + kToken +
      "\r\n\r\n";
  // At least 200 static GETs, and on until done() holds.
  auto staticGets = [&](std::vector<double>& ms, const std::function<bool()>& done) {
    const int fd = dialGuarded(f.port);
    std::string reply;
    for (int i = 0; i < 200 || !done(); ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      const bool ok = testutil::RoundTrip(fd, page, reply);
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      ASSERT_TRUE(ok) << "a static GET was not answered";
      ASSERT_NE(reply.find("</title>"), std::string::npos) << reply.substr(0, 200);
    }
    ::close(fd);
    std::sort(ms.begin(), ms.end());
  };
  std::vector<double> alone, beside;
  staticGets(alone, [] { return true; });

  std::atomic<bool> stop{false};
  std::atomic<int> polls{0}, broken{0};
  std::vector<std::jthread> pollers;
  for (int i = 0; i < 4; ++i) {
    pollers.emplace_back([&, i] {
      const int fd = dialGuarded(f.port);
      std::string reply;
      for (int n = 1; !stop; ++n) {
        if (!testutil::RoundTrip(fd, state, reply) || StatusOf(reply) != 200 ||
            reply.size() < (4u << 20) || !reply.ends_with("}\n")) {
          ++broken;
          break;
        }
        ++polls;
        // Every reply is made again: a value changes after each one.
        f.values.SetMany("api", {{"custom.poller" + std::to_string(i), double(n)}});
      }
      ::close(fd);
    });
  }
  ASSERT_TRUE(testutil::Eventually([&] { return polls.load() >= 8 || broken.load() > 0; }));
  // The static GETs go on until the pollers have had eight more replies.
  const int before = polls.load();
  staticGets(beside, [&] { return polls.load() >= before + 8 || broken.load() > 0; });
  const int during = polls.load() - before;
  stop = true;
  pollers.clear();
  EXPECT_EQ(broken.load(), 0) << "a state reply was cut or refused";
  const auto p99 = [](const std::vector<double>& ms) { return ms[ms.size() * 99 / 100]; };
  const double ratio = p99(beside) / std::max(p99(alone), 0.001);
  RecordProperty("static_p99_alone_ms", std::to_string(p99(alone)));
  RecordProperty("static_p99_beside_polls_ms", std::to_string(p99(beside)));
  std::printf("static GET p99 %.2f ms alone, %.2f ms beside %d state polls (%.1fx)\n", p99(alone),
              p99(beside), during, ratio);
}

// A stream whose client stops reading is dropped once its socket and queue are full for the
// stall time; another stream meanwhile gets every event.
TEST(Transport, ASlowStreamReaderIsDropped) {
  Fixture f({.engine = false});
  f.server->deadlines.stall = 300ms;
  f.Start();
  RawConn fast(f.port);
  RawConn stalled(f.port, /*small receive buffer*/ true);
  ASSERT_NO_FATAL_FAILURE(openStreams(fast, stalled));
  ASSERT_EQ(f.server->Hub().count(), 2u);
  const auto payload = base::json::Record({{"pad", std::string(32 * 1024, 'x')}});
  size_t sent = 0;
  for (; sent < 2000 && f.server->Hub().count() == 2; ++sent) {
    f.server->Hub().publish("big", payload);
    ASSERT_TRUE(fast.ReadCount("event: big", sent + 1)) << sent;
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(testutil::EventuallyCount([&] { return f.server->Hub().count(); }, 1));
  f.server->Hub().publish("after", base::json::Record({{"n", 1}}));
  EXPECT_TRUE(fast.ReadUntil("event: after"));
}

// Requests the transport cannot take: each is refused with a status on its own connection,
// which closes, and the server goes on answering. A path no route takes is answered on its
// head, so a trailer or extension that would be too large is never read.
TEST(Transport, FramingAndSizesRefuseOneRequestNotTheServer) {
  Fixture f({.engine = false});
  f.Start();
  auto post = [](const std::string& path, bool token, const std::string& body,
                 const std::string& encoding = "chunked") {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           (token ? std::string("X-Vantorel-Token: ") + kToken + "\r\n" : "") +
           "Content-Type: application/json\r\nTransfer-Encoding: " + encoding + "\r\n\r\n" + body;
  };
  std::string smallFields;
  while (smallFields.size() < (1u << 20)) smallFields += "A: b\r\n";
  const std::string bigField = "X: " + std::string(70000, 'a') + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"no token, unrouted, 70 KB trailer field",
       post("/nope", false, "2\r\n{}\r\n0\r\n" + bigField + "\r\n"), 405},
      {"70 KB trailer field", post("/api/values", true, "2\r\n{}\r\n0\r\n" + bigField + "\r\n"),
       431},
      {"1 MiB chunk extension",
       post("/api/values", true, "2;x=" + std::string(1 << 20, 'a') + "\r\n{}\r\n0\r\n\r\n"), 400},
      {"1 MiB of small trailer fields",
       post("/api/values", true, "2\r\n{}\r\n0\r\n" + smallFields + "\r\n"), 431},
      {"size -1", post("/api/values", true, "-1\r\n{}\r\n0\r\n\r\n"), 400},
      {"size 0x2", post("/api/values", true, "0x2\r\n{}\r\n0\r\n\r\n"), 400},
      {"41 hex digits", post("/api/values", true, std::string(40, '0') + "2\r\n{}\r\n0\r\n\r\n"),
       400},
      {"data longer than its size", post("/api/values", true, "1\r\n{}\r\n0\r\n\r\n"), 400},
      {"chunked with a trailing space",
       post("/api/values", true, "2\r\n{}\r\n0\r\n\r\n", "chunked "), 400},
      {"gzip, chunked", post("/api/values", true, "2\r\n{}\r\n0\r\n\r\n", "gzip, chunked"), 400},
      {"chunked and a length",
       "POST /api/values HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vantorel-Token: " + std::string(kToken) +
           "\r\nTransfer-Encoding: chunked\r\nContent-Length: 7\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       400},
      {"a head past its limit",
       "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(70000, 'h') +
           "\r\n\r\n",
       431},
      {"a port that is not digits",
       "GET /api/state HTTP/1.1\r\nHost: localhost:evil\r\nContent-Length: 2\r\n\r\n{}", 403},
      {"a body sent to a route that takes none",
       "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vantorel-Token: " + std::string(kToken) +
           "\r\nContent-Length: 5\r\n\r\nhello",
       200},
  };
  for (const auto& c : cases) {
    RawConn conn(f.port);
    (void)conn.Send(c.request);  // the server may stop reading before the end
    conn.CloseWrite();
    EXPECT_TRUE(conn.ReadToEnd()) << c.name << ": the connection stays open";
    EXPECT_EQ(StatusOf(conn.Got()), c.status) << c.name << ": " << conn.Got().substr(0, 200);
    EXPECT_NE(conn.Got().find("Connection: close\r\n"), std::string::npos) << c.name;
    EXPECT_EQ(f.Get("/api/state").status, 200) << "after " << c.name;
  }
}

// A connection that sends nothing is under the head's deadline from its accept, not the idle
// time of a kept-alive one; a kept-alive connection waits for its next request longer.
TEST(Transport, AHeadIsDueFromTheAccept) {
  Fixture f({.engine = false});
  f.server->deadlines.head = 300ms;
  f.Start();
  RawConn silent(f.port);
  EXPECT_TRUE(silent.ReadToEnd()) << "a silent connection waited for the idle time";
  EXPECT_EQ(silent.Got(), "");

  RawConn kept(f.port);
  const std::string req = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
  ASSERT_TRUE(kept.Send(req));
  ASSERT_TRUE(kept.ReadUntil("</title>"));
  std::this_thread::sleep_for(700ms);
  ASSERT_TRUE(kept.Send(req));
  EXPECT_TRUE(kept.ReadCount("</title>", 2));
}

// At the cap a new connection is still taken and one that is not busy makes room: one that
// never sent the token before one that did; among those, one reading its first head only once
// it is a second old (a client's new connection is not the first to go), then the oldest
// kept-alive one. A young connection still goes before one that sent the token.
TEST(Transport, AtTheCapTokenClientsAndNewConnectionsGoLast) {
  Fixture f({.engine = false});
  f.server->deadlines.head = 60s;  // nothing leaves on a deadline while the test runs
  f.server->maxConnections = 8;
  f.Start();
  const std::string page = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
  const std::string state =
      std::string("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vantorel-Token: ") + kToken +
      "\r\n\r\n";
  // Each connection is taken before the next one comes, so the server sees them in this order.
  auto kept = [&](const std::string& req) {
    auto c = std::make_unique<RawConn>(f.port);
    EXPECT_TRUE(c->Send(req));
    EXPECT_TRUE(c->ReadCount("HTTP/1.1 200 OK", 1));
    return c;
  };
  auto headStarted = [&] {
    auto c = std::make_unique<RawConn>(f.port);
    EXPECT_TRUE(c->Send("GET / HTTP/1.1\r\n"));
    EXPECT_TRUE(serverRead(f.port, *c));
    return c;
  };
  auto open = [&](const RawConn& c) { return serverSideOf(f.port, c).open; };

  auto token = kept(state);
  std::vector<std::unique_ptr<RawConn>> idle;
  while (idle.size() + 1 < f.server->maxConnections) idle.push_back(kept(page));
  f.clock.Advance(2s);
  // The oldest tokenless kept-alive connection makes room, not the older token client's.
  auto first = kept(page);
  EXPECT_TRUE(idle[0]->ReadToEnd());
  EXPECT_TRUE(open(*token));
  // A new connection still reading its head stays while older ones can go.
  auto young = headStarted();
  EXPECT_TRUE(idle[1]->ReadToEnd());
  auto second = kept(page);
  EXPECT_TRUE(idle[2]->ReadToEnd());
  EXPECT_TRUE(open(*young)) << "a new connection went before older ones";
  // A second later it is the first to go.
  f.clock.Advance(2s);
  auto third = kept(page);
  EXPECT_TRUE(young->ReadToEnd());
  EXPECT_EQ(young->Got(), "");
  EXPECT_TRUE(open(*idle[3]));
  ASSERT_TRUE(token->Send(state));
  EXPECT_TRUE(token->ReadCount("HTTP/1.1 200 OK", 2)) << "the token client's connection was closed";

  // Only new connections and one that sent the token: a new one goes.
  Fixture g({.engine = false});
  g.server->deadlines.head = 60s;
  g.server->maxConnections = 3;
  g.Start();
  RawConn client(g.port);
  ASSERT_TRUE(client.Send(state));
  ASSERT_TRUE(client.ReadCount("HTTP/1.1 200 OK", 1));
  std::vector<std::unique_ptr<RawConn>> fresh;
  for (int i = 0; i < 2; ++i) {
    fresh.push_back(std::make_unique<RawConn>(g.port));
    ASSERT_TRUE(fresh.back()->Send("GET / HTTP/1.1\r\n"));
    ASSERT_TRUE(serverRead(g.port, *fresh.back()));
  }
  RawConn newcomer(g.port);
  ASSERT_TRUE(newcomer.Send(page));
  EXPECT_TRUE(newcomer.ReadUntil("</title>"));
  EXPECT_TRUE(fresh[0]->ReadToEnd());
  ASSERT_TRUE(client.Send(state));
  EXPECT_TRUE(client.ReadCount("HTTP/1.1 200 OK", 2)) << "the token client's connection was closed";
}

// At most kMaxStreams streams; one more is refused with a JSON error.
TEST(Transport, EventStreamsHaveACap) {
  Fixture f({.engine = false});
  f.Start();
  const std::string req = eventsRequest();
  std::vector<std::unique_ptr<RawConn>> streams;
  for (size_t i = 0; i < sseHub::kMaxStreams; ++i) {
    streams.push_back(std::make_unique<RawConn>(f.port));
    ASSERT_TRUE(streams.back()->Send(req));
    ASSERT_TRUE(streams.back()->ReadUntil("event: hello")) << i;
  }
  auto r = f.Get("/api/events");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "{\"error\":\"too many event streams are open (at most 256)\"}\n");
  streams.pop_back();
  ASSERT_TRUE(testutil::Eventually([&] { return f.server->Hub().count() < sseHub::kMaxStreams; }));
  RawConn again(f.port);
  ASSERT_TRUE(again.Send(req));
  EXPECT_TRUE(again.ReadUntil("event: hello"));
}

// A stream whose client reads nothing is dropped as soon as more than its byte budget waits,
// long before the stall time; frames are shared, so a reading stream gets every one.
TEST(Transport, AStreamOverItsByteBudgetIsDroppedAtOnce) {
  Fixture f({.engine = false});
  f.server->deadlines.stall = std::chrono::hours(1);
  f.Start();
  RawConn fast(f.port);
  RawConn stalled(f.port, /*small receive buffer*/ true);
  ASSERT_NO_FATAL_FAILURE(openStreams(fast, stalled));
  const auto payload = base::json::Record({{"pad", std::string(1 << 20, 'x')}});
  for (size_t sent = 0; sent < 100 && f.server->Hub().count() == 2; ++sent) {
    f.server->Hub().publish("big", payload);
    ASSERT_TRUE(fast.ReadCount("event: big", sent + 1)) << sent;
  }
  EXPECT_EQ(f.server->Hub().count(), 1u);
  EXPECT_TRUE(stalled.ReadToEnd());
}

// What a body holds of the budget follows what it has sent: at its head a declared body above
// 64 KiB takes the room of its first read (16 KiB), then more as its bytes come, so heads let in
// never lock the budget; a body whose bytes find no room is refused with 503 and lets go of its
// share, so the bytes held never pass the budget; a small one still finds room. A chunked body is
// charged as it comes and is refused at its head when the budget is full. Each step waits for
// the bytes the budget holds.
TEST(Transport, BodiesHoldWhatHasComeWithinTheBudget) {
  Fixture f({.engine = false});
  constexpr uint64_t kBody = 100 << 10;  // past the small bodies' size
  constexpr uint64_t kFirstRead = 16 << 10;
  const uint64_t budget = 16 * kBody;
  f.server->bodyBudget = budget;
  f.Start();
  const std::string headers =
      std::string("POST /api/values HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vantorel-Token: ") + kToken +
      "\r\n";
  auto sized = [&](uint64_t n) {
    return headers + "Content-Length: " + std::to_string(n) + "\r\n\r\n";
  };
  // Valid JSON of n bytes: the route answers 200.
  auto json = [](uint64_t n) { return std::string(n - 7, ' ') + "{\"a\":1}"; };
  auto held = [&](uint64_t n) {
    return testutil::EventuallyCount([&] { return f.server->BodyBytes(); }, n);
  };
  auto answer = [](RawConn& c) {
    c.ReadUntil("\r\n\r\n");
    return StatusOf(c.Got());
  };
  const std::string busy = "{\"error\":\"too many request bodies are being read: try again\"}";

  // 20 heads of 100 KiB, 2 MiB in all past a budget of 1.6 MiB: every one is let in.
  std::vector<std::unique_ptr<RawConn>> conns;
  for (int i = 0; i < 20; ++i) {
    conns.push_back(std::make_unique<RawConn>(f.port));
    ASSERT_TRUE(conns.back()->Send(sized(kBody)));
  }
  ASSERT_TRUE(held(20 * kFirstRead));
  for (auto& c : conns) {
    EXPECT_FALSE(c->ReadUntil("\r\n\r\n", 2ms)) << "a head was refused: " << c->Got();
  }
  // Each sends all but its last byte: those that find no room are refused, the rest hold their
  // bodies; never more than the budget is held.
  const std::string body = json(kBody);
  for (auto& c : conns) {
    ASSERT_TRUE(c->Send(body.substr(0, kBody - 1)));
    ASSERT_TRUE(serverRead(f.port, *c));
    EXPECT_LE(f.server->BodyBytes(), budget);
  }
  size_t refused = 0;
  for (auto& c : conns) {
    if (!c->ReadUntil("\r\n\r\n", 2ms)) continue;
    ++refused;
    EXPECT_EQ(StatusOf(c->Got()), 503) << c->Got();
    EXPECT_TRUE(c->ReadUntil(busy)) << c->Got();
  }
  EXPECT_GT(refused, 0u) << "2 MiB were held in a budget of 1.6 MiB";
  // Each of those let in holds 84 KiB more than its first read: at least 15 fit.
  EXPECT_LE(refused, 5u) << "bodies were refused while the budget had room";
  EXPECT_EQ(f.Post("/api/values", "{\"small\":1}").status, 200) << "a small body found no room";
  // Every body still held is read to its end and answered by its route.
  for (auto& c : conns) {
    if (!c->Got().empty()) continue;
    ASSERT_TRUE(c->Send(body.substr(kBody - 1)));
    EXPECT_EQ(answer(*c), 200) << c->Got();
  }
  EXPECT_TRUE(held(0));

  // A chunked body is charged as it comes; a declared one takes the rest of the budget as its
  // bytes come; a chunked head is then refused, and so is the chunked body's next piece; the
  // declared one finishes.
  RawConn chunked(f.port);
  ASSERT_TRUE(chunked.Send(headers + "Transfer-Encoding: chunked\r\n\r\n"));
  const std::string piece(kBody, ' ');
  ASSERT_TRUE(chunked.Send(hexSize(piece.size()) + "\r\n" + piece + "\r\n"));
  ASSERT_TRUE(held(kBody));
  RawConn rest(f.port);
  const std::string restBody = json(15 * kBody);
  ASSERT_TRUE(rest.Send(sized(15 * kBody) + restBody.substr(0, 15 * kBody - 1)));
  ASSERT_TRUE(held(budget));
  RawConn late(f.port);
  ASSERT_TRUE(late.Send(headers + "Transfer-Encoding: chunked\r\n\r\n"));
  EXPECT_EQ(answer(late), 503) << "a chunked body was let in with the budget full";
  ASSERT_TRUE(chunked.Send("1\r\n \r\n"));
  EXPECT_EQ(answer(chunked), 503) << chunked.Got();
  EXPECT_TRUE(chunked.ReadUntil(busy));
  ASSERT_TRUE(rest.Send(restBody.substr(15 * kBody - 1)));
  EXPECT_EQ(answer(rest), 200) << rest.Got();
  EXPECT_TRUE(held(0));
}

// With a body budget of 4 MiB (1 MiB for the parses), two parses of such bodies do not fit.
constexpr size_t kParseBody = 700u << 10;

// A POST of kParseBody bytes whose JSON comes after spaces.
std::string parsePost(const char* path, const std::string& json) {
  const std::string body = std::string(kParseBody - json.size(), ' ') + json;
  return std::string("POST ") + path +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vantorel-Token: " + kToken +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Two parse-sized bodies against a 4 MiB budget: a scene shown, whose handler holds its parse
// room while the engine, which does not run, waits on its clock, and values stored, whose body
// is in and waits for parse room on the server's clock.
struct parseRoomWait {
  Fixture f{{.engine = true, .runEngine = false}};
  std::optional<RawConn> shown, stored;

  ::testing::AssertionResult Start() {
    f.server->bodyBudget = 4u << 20;
    f.Start();
    shown.emplace(f.port);
    if (!shown->Send(parsePost(
            "/api/show", R"({"layout":"grid","widgets":[{"type":"text","text":"draft"}]})")) ||
        !f.engineClock.WaitForSleepers(1)) {
      return ::testing::AssertionFailure() << "the scene shown did not reach its handler";
    }
    stored.emplace(f.port);
    if (!stored->Send(parsePost("/api/values", R"({"a":1})"))) {
      return ::testing::AssertionFailure() << "the values were not sent";
    }
    if (!testutil::Eventually([&] { return f.server->BodyBytes() == 2 * kParseBody; }) ||
        !testutil::Eventually(
            [&] { return f.clock.Waits() == std::vector<base::Duration>{10s}; })) {
      return ::testing::AssertionFailure() << "the values' body does not wait for parse room";
    }
    return ::testing::AssertionSuccess();
  }
};

// A JSON body's parse holds room of its own from the end of the body to its reply, a quarter of
// the budget for all parses: a body read whole that finds none waits, unanswered, until another
// request's reply gives some back, then its route answers it; a small body needs none.
TEST(Transport, AParseHoldsRoomUntilItsReply) {
  parseRoomWait w;
  ASSERT_TRUE(w.Start());
  // The values' route, which answers at once, has not run.
  EXPECT_EQ(w.stored->Got(), "");
  EXPECT_EQ(w.f.Post("/api/values", "{\"small\":1}").status, 200);
  w.f.engineClock.Advance(31s);
  EXPECT_TRUE(w.shown->ReadUntil("display engine is busy")) << w.shown->Got();
  EXPECT_TRUE(w.stored->ReadUntil("{\"ok\":true,\"set\":1}")) << w.stored->Got();
  EXPECT_EQ(StatusOf(w.stored->Got()), 200);
  EXPECT_TRUE(testutil::Eventually([&] { return w.f.server->BodyBytes() == 0; }));
}

// A body that finds no parse room waits for some 10 s on the server's clock, then is refused as
// a body the budget has no room for; room that comes within the 10 s lets it through.
TEST(Transport, AParseWaitsTenSecondsForRoom) {
  for (const bool roomComes : {false, true}) {
    SCOPED_TRACE(roomComes ? "room comes" : "no room comes");
    parseRoomWait w;
    ASSERT_TRUE(w.Start());
    Fixture& f = w.f;
    RawConn& shown = *w.shown;
    RawConn& stored = *w.stored;
    EXPECT_EQ(f.clock.Advance(10s - 1ms), 0u);  // nothing is due before the 10 s
    if (roomComes) {
      f.engineClock.Advance(31s);
      EXPECT_TRUE(shown.ReadUntil("display engine is busy")) << shown.Got();
      EXPECT_TRUE(stored.ReadUntil("{\"ok\":true,\"set\":1}")) << stored.Got();
      EXPECT_EQ(StatusOf(stored.Got()), 200);
      // The wait is over: nothing sleeps on the server's clock for it any more.
      EXPECT_TRUE(testutil::Eventually([&] { return f.clock.Waits().empty(); }));
    } else {
      // The watch may have been woken meanwhile (a wait that came): the step is taken once it
      // sleeps again, on the last millisecond.
      ASSERT_TRUE(testutil::Eventually(
          [&] { return f.clock.Waits() == std::vector<base::Duration>{1ms}; }));
      EXPECT_EQ(f.clock.Advance(1ms), 1u);
      EXPECT_TRUE(stored.ReadUntil("too many request bodies are being read: try again"))
          << stored.Got();
      EXPECT_EQ(StatusOf(stored.Got()), 503);
      f.engineClock.Advance(31s);
      EXPECT_TRUE(shown.ReadUntil("display engine is busy")) << shown.Got();
    }
    EXPECT_TRUE(testutil::Eventually([&] { return f.server->BodyBytes() == 0; }));
  }
}

// Bodies that keep a pace the server takes (16 of 16 MiB at 140 KiB a second) hold only what
// they have sent, so a 1 MB POST beside them reaches its route at once, while they go on; one
// that stops is still answered 408 once it is behind. On the server's clock, one second a step.
TEST(Transport, PacedBodiesLeaveRoomForOthers) {
  Fixture f({.engine = false});
  f.Start();
  constexpr uint64_t kPace = 140 << 10;
  constexpr uint64_t kStart = 64 << 10;
  const std::string head =
      std::string("POST /api/values HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vantorel-Token: ") + kToken +
      "\r\nContent-Length: " + std::to_string(Server::kMaxBody) + "\r\n\r\n";
  const std::string post = std::string("POST /api/values HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
                           "X-Vantorel-Token: " + kToken + "\r\nContent-Length: 1000000\r\n\r\n" +
                           std::string(1'000'000 - 7, ' ') + "{\"a\":1}";
  std::vector<std::unique_ptr<RawConn>> paced;
  for (int i = 0; i < 16; ++i) {
    paced.push_back(std::make_unique<RawConn>(f.port));
    ASSERT_TRUE(paced.back()->Send(head + std::string(kStart, ' ')));
  }
  RawConn stopped(f.port);
  ASSERT_TRUE(stopped.Send(head + std::string(kStart, ' ')));
  // Their heads are taken (their pace starts) before the clock moves.
  for (auto& c : paced) {
    ASSERT_TRUE(serverRead(f.port, *c));
  }
  ASSERT_TRUE(serverRead(f.port, stopped));
  uint64_t sent = kStart;
  int through = 0;  // the step at which the POST was answered by its route
  for (int step = 1; step <= 5 && through == 0; ++step) {
    f.clock.Advance(1s);
    sent += kPace;
    for (auto& c : paced) {
      ASSERT_TRUE(c->Send(std::string(kPace, ' ')));
    }
    for (auto& c : paced) {
      ASSERT_TRUE(serverRead(f.port, *c));
    }
    // What was sent and a quarter more, or a step of 64 KiB, each.
    EXPECT_LE(f.server->BodyBytes(), 17 * (sent + sent / 4 + kStart)) << "step " << step;
    RawConn one(f.port);
    ASSERT_TRUE(one.Send(post));
    ASSERT_TRUE(one.ReadUntil("\r\n\r\n"));
    if (StatusOf(one.Got()) == 200) through = step;
  }
  EXPECT_GE(through, 1) << "the 1 MB POST never got through";
  EXPECT_LE(through, 2);
  // The stopped body is behind by 3 s: 64 KiB more were due by then.
  f.clock.Advance(3s - std::chrono::seconds(through));
  EXPECT_TRUE(stopped.ReadToEnd());
  EXPECT_EQ(StatusOf(stopped.Got()), 408) << stopped.Got();
  EXPECT_TRUE(stopped.Got().ends_with("{\"error\":\"the request body came too slowly\"}\n"));
  for (auto& c : paced) {
    EXPECT_FALSE(c->ReadUntil("\r\n\r\n", 1ms)) << "a paced body was answered: " << c->Got();
  }
}

// A declared body keeps its place in the budget only while its bytes come: its first 64 KiB
// within 2 s of its head, then 128 KiB a second on average, on the server's clock. Sixteen heads
// that declare 16 MiB and send nothing fill a budget of their first reads, so a 100 KB POST is
// refused; once they are behind, each is answered 408 and closed, the budget is free, and the
// POST reaches its route. A body that keeps its pace is read to its end meanwhile.
TEST(Transport, ABodyThatDoesNotComeLosesItsPlaceInTheBudget) {
  constexpr uint64_t kDeclared = Server::kMaxBody;
  constexpr uint64_t kFirstRead = 16 << 10;
  constexpr uint64_t silentCount = 16;
  const std::string headers =
      std::string("POST /api/values HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vantorel-Token: ") + kToken +
      "\r\n";
  auto sized = [&](uint64_t n) {
    return headers + "Content-Length: " + std::to_string(n) + "\r\n\r\n";
  };
  const std::string post = sized(100'000) + std::string(100'000 - 7, ' ') + "{\"a\":1}";
  {
    Fixture f({.engine = false});
    f.server->bodyBudget = silentCount * kFirstRead;
    f.Start();
    auto held = [&](uint64_t n) {
      return testutil::EventuallyCount([&] { return f.server->BodyBytes(); }, n);
    };
    std::vector<std::unique_ptr<RawConn>> silent;
    for (uint64_t i = 0; i < silentCount; ++i) {
      silent.push_back(std::make_unique<RawConn>(f.port));
      ASSERT_TRUE(silent.back()->Send(sized(kDeclared)));
    }
    ASSERT_TRUE(held(f.server->bodyBudget));
    {
      RawConn early(f.port);
      ASSERT_TRUE(early.Send(post));
      ASSERT_TRUE(early.ReadUntil("\r\n\r\n"));
      EXPECT_EQ(StatusOf(early.Got()), 503) << early.Got();
    }
    f.clock.Advance(2001ms);
    ASSERT_TRUE(held(0)) << "the silent bodies kept their places";
    for (auto& c : silent) {
      EXPECT_TRUE(c->ReadToEnd());
      EXPECT_EQ(StatusOf(c->Got()), 408) << c->Got();
      EXPECT_TRUE(c->Got().ends_with("{\"error\":\"the request body came too slowly\"}\n"))
          << c->Got();
    }
    RawConn after(f.port);
    ASSERT_TRUE(after.Send(post));
    ASSERT_TRUE(after.ReadUntil("{\"ok\":true,\"set\":1}")) << after.Got();
    EXPECT_EQ(StatusOf(after.Got()), 200);
  }

  // Two bodies of 1 MiB send their first 64 KiB; then one sends 256 KiB more within the next
  // 1.5 s and keeps its pace, the other stops; a small body sends nothing. At 3 s the first
  // needs 192 KiB: the second and the small one are behind, the first finishes.
  Fixture f({.engine = false});
  f.Start();
  constexpr uint64_t kBody = 1 << 20;
  const std::string body = std::string(kBody - 7, ' ') + "{\"b\":1}";
  RawConn steady(f.port), stalled(f.port), small(f.port);
  ASSERT_TRUE(steady.Send(sized(kBody) + body.substr(0, 64 << 10)));
  ASSERT_TRUE(stalled.Send(sized(kBody) + body.substr(0, 64 << 10)));
  ASSERT_TRUE(small.Send(sized(100)));
  for (RawConn* c : {&steady, &stalled, &small}) {
    ASSERT_TRUE(serverRead(f.port, *c));
  }
  f.clock.Advance(1500ms);
  ASSERT_TRUE(steady.Send(body.substr(64 << 10, 256 << 10)));
  ASSERT_TRUE(serverRead(f.port, steady));
  f.clock.Advance(1500ms);
  for (RawConn* c : {&stalled, &small}) {
    EXPECT_TRUE(c->ReadToEnd());
    EXPECT_EQ(StatusOf(c->Got()), 408) << c->Got();
  }
  EXPECT_GT(f.server->BodyBytes(), 0u) << "the steady body lost its place";
  ASSERT_TRUE(steady.Send(body.substr((64 << 10) + (256 << 10))));
  EXPECT_TRUE(steady.ReadUntil("{\"ok\":true,\"set\":1}")) << steady.Got();
  EXPECT_EQ(StatusOf(steady.Got()), 200);
  EXPECT_TRUE(testutil::EventuallyCount([&] { return f.server->BodyBytes(); }, 0));
}

// A request head is served however its reads are cut: the parser's share of each read is
// consumed, and what it leaves waits for the next read. Before each write after the first, the
// server has read everything sent so far, so the cut is where the row says.
TEST(Transport, AHeadIsServedWhereverItsReadsAreCut) {
  Fixture f({.engine = false});
  // The head's deadline has tests of its own. A head sent a byte at a time waits for the
  // server to read each byte, some hundred round trips that a busy machine may stretch past
  // the default.
  f.server->deadlines.head = 60s;
  f.Start();
  const std::string get =
      std::string("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vantorel-Token: ") + kToken +
      "\r\n\r\n";
  auto cutAt = [&](size_t at) {
    return std::vector<std::string>{get.substr(0, at), get.substr(at)};
  };
  std::vector<std::string> bytes;
  for (char c : get) bytes.emplace_back(1, c);
  std::string pipelined;
  for (int i = 0; i < 200; ++i) {
    pipelined += "GET /js/app.js HTTP/1.1\r\nHost: localhost\r\nX-Pad: " + std::string(100, 'p') +
                 "\r\n\r\n";
  }
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    size_t replies;
  } cases[] = {
      {"inside the start line", cutAt(get.find("state")), 1},
      {"right after the start line", cutAt(get.find("Host")), 1},
      {"inside a field", cutAt(get.find("0.0.1")), 1},
      {"inside the field name", cutAt(get.find("Token")), 1},
      {"before the final line end", cutAt(get.size() - 2), 1},
      {"a byte at a time", bytes, 1},
      {"a 20 KB header",
       {"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(20000, 'h') +
        "\r\nX-Vantorel-Token: " + kToken + "\r\n\r\n"},
       1},
      {"200 pipelined GETs in one write", {pipelined}, 200},
      {"the next head on a kept-alive connection split",
       {get, get.substr(0, 30), get.substr(30)},
       2},
  };
  for (const auto& c : cases) {
    RawConn conn(f.port);
    ASSERT_TRUE(sendInPieces(f.port, conn, c.writes)) << c.name;
    EXPECT_TRUE(conn.ReadCount("HTTP/1.1 200 OK\r\n", c.replies))
        << c.name << ": " << conn.Got().substr(0, 300);
    EXPECT_EQ(conn.Got().find("HTTP/1.1 400"), std::string::npos) << c.name;
  }
}

// A malformed line in a head that comes in pieces is refused with 400 as soon as the line is
// whole, not at the head's deadline: the head's blank line is never sent here.
TEST(Transport, AMalformedLineOfAHeadInPiecesIsRefusedAtOnce) {
  Fixture f({.engine = false});
  f.server->deadlines.head = 60s;
  f.Start();
  const std::string start = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> writes;
  } cases[] = {
      {"a field without a colon", {start, "Bad Line\r\n"}},
      {"a field cut, then without a colon", {start + "Bad", " Line\r\n"}},
      {"a control byte in a value", {start, std::string("X: a\x01b\r\n")}},
      {"a bare CR in a value", {start, "X: a\rb\r\n"}},
      {"a bad length", {start, "Content-Length: x\r\n"}},
      {"an empty field name", {start, ": a\r\n"}},
      {"a start line cut, then malformed", {"GET /api/st", "ate HTTP/1.1 x\r\n"}},
      {"good fields, then a bad one, a byte at a time",
       [&] {
         std::vector<std::string> w;
         for (char c : start + "X-A: 1\r\nX B: 2\r\n") w.emplace_back(1, c);
         return w;
       }()},
  };
  for (const auto& c : cases) {
    RawConn conn(f.port);
    ASSERT_TRUE(sendInPieces(f.port, conn, c.writes)) << c.name;
    EXPECT_TRUE(conn.ReadUntil("\r\n\r\n")) << c.name << ": no answer before the head's end";
    EXPECT_EQ(StatusOf(conn.Got()), 400) << c.name << ": " << conn.Got();
  }
}

// A head gets the same answer at the same byte whether it comes whole or in pieces: lines that
// end in a bare LF, and a start line that cannot parse, are refused with 400 at once either way,
// not at the head's deadline.
TEST(Transport, AHeadIsAnsweredAlikeWholeOrInPieces) {
  Fixture f({.engine = false});
  f.server->deadlines.head = 60s;
  f.Start();
  const std::string heads[] = {
      "GET /api/state HTTP/1.1\nHost: 127.0.0.1\n\n",
      "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\n",
      "GET /api/state HTTP/1.1\nHost: 127.0.0.1\r\n\r\n",
      "T / \r\n*\r\n",
      "T / \r\n",
      "GET /api/state HTTP/1.1\r\n\n",
  };
  for (const auto& head : heads) {
    std::vector<std::string> bytes;
    for (char c : head) bytes.emplace_back(1, c);
    const size_t half = head.size() / 2;
    const std::vector<std::string> ways[] = {
        {head}, bytes, {head.substr(0, half), head.substr(half)}};
    for (const auto& writes : ways) {
      RawConn conn(f.port);
      const std::string name =
          ::testing::PrintToString(head) + " in " + std::to_string(writes.size()) + " writes";
      // The answer may come (and the connection close) before the last piece is sent.
      (void)sendInPieces(f.port, conn, writes);
      EXPECT_TRUE(conn.ReadUntil("\r\n\r\n")) << name << ": no answer";
      EXPECT_EQ(StatusOf(conn.Got()), 400) << name << ": " << conn.Got();
    }
  }
}

// A server without the engine whose web files are a page and big.bin, a reply of 1 MiB.
Fixture::Options bigFileServer(const std::string& big) {
  Fixture::Options o{.engine = false};
  o.extra.Web = [&big](std::string_view name) -> std::optional<std::string_view> {
    if (name == "big.bin") return std::string_view(big);
    if (name == "index.html") return std::string_view("<!doctype html><title>Studio</title>");
    return std::nullopt;
  };
  return o;
}

// A reply its client does not take holds little of the kernel's memory, and is given up after
// the write deadline; at the cap, a connection stalled in a write makes room before idle
// kept-alive ones.
TEST(Transport, RepliesThatAreNotTakenAreBounded) {
  const std::string big(1 << 20, 'b');
  Fixture::Options o = bigFileServer(big);
  std::string pipelined;
  for (int i = 0; i < 20; ++i) pipelined += "GET /big.bin HTTP/1.1\r\nHost: localhost\r\n\r\n";
  {
    Fixture f(o);
    f.server->deadlines.write = 300ms;
    f.Start();
    RawConn stalled(f.port, /*small receive buffer*/ true);
    ASSERT_TRUE(stalled.Send(pipelined));
    uint64_t peak = 0;
    EXPECT_TRUE(testutil::Eventually([&] {
      const ServerSide s = serverSideOf(f.port, stalled);
      peak = std::max(peak, s.unsent);
      return peak > 0 && !s.open;
    })) << "a reply not taken for the write deadline kept its connection";
    EXPECT_LT(peak, 1u << 20) << "the kernel held a whole reply";
    EXPECT_TRUE(stalled.ReadToEnd());
    EXPECT_LT(stalled.Got().size(), 20 * big.size());
  }

  Fixture f(o);
  f.server->deadlines.write = std::chrono::hours(1);
  f.server->deadlines.head = 60s;
  f.server->maxConnections = 8;
  f.Start();
  const std::string page = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
  std::vector<std::unique_ptr<RawConn>> kept;
  for (size_t i = 0; i + 1 < f.server->maxConnections; ++i) {
    kept.push_back(std::make_unique<RawConn>(f.port));
    ASSERT_TRUE(kept.back()->Send(page)) << i;
    ASSERT_TRUE(kept.back()->ReadUntil("</title>")) << i;
  }
  RawConn writer(f.port, /*small receive buffer*/ true);
  ASSERT_TRUE(writer.Send(pipelined));
  ASSERT_TRUE(testutil::Eventually([&] { return serverSideOf(f.port, writer).unsent > 0; }));
  RawConn newcomer(f.port);
  ASSERT_TRUE(newcomer.Send(page));
  EXPECT_TRUE(newcomer.ReadUntil("</title>"));
  EXPECT_TRUE(testutil::Eventually([&] { return !serverSideOf(f.port, writer).open; }))
      << "the stalled writer kept its place";
  for (auto& k : kept) {
    ASSERT_TRUE(k->Send(page));
    EXPECT_TRUE(k->ReadCount("</title>", 2)) << "an idle kept-alive connection was closed instead";
  }
}

// Once the server is cancelled (the program is going), a request for the handler pool whose
// head comes now is answered at once on the I/O thread with 503 and its connection closes,
// rather than left waiting; a request that never waits is still answered.
TEST(Transport, AtExitThePoolsRequestsGet503) {
  Fixture f({.engine = false});
  f.Start();
  f.root.Cancel();
  RawConn conn(f.port);
  ASSERT_TRUE(conn.Send(std::string("GET /api/scenes HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "X-Vantorel-Token: ") +
                        kToken + "\r\n\r\n"));
  ASSERT_TRUE(conn.ReadToEnd()) << conn.Got();
  EXPECT_EQ(StatusOf(conn.Got()), 503) << conn.Got();
  EXPECT_NE(conn.Got().find("Connection: close"), std::string::npos);
  EXPECT_NE(conn.Got().find("{\"error\":\"the server is shutting down\"}"), std::string::npos);
  EXPECT_EQ(f.Get("/api/state").status, 200);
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

// Shutdown serves to the end what came before it: a request whose head came gets its body
// read and its reply, also when the rest of the body comes after the shutdown began; a handler
// waiting on a silent mail server is cancelled; a client that takes nothing of its reply holds
// the exit briefly. Shutdown then returns without its grace, the server's clock never moved.
TEST(Transport, ShutdownServesWhatCameBeforeIt) {
  const std::string big(1 << 20, 'b');
  Fixture::Options o = bigFileServer(big);
  Fixture f(o);
  f.Start();
  // A mail server that accepts and never speaks.
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(silent, 8), 0);
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string mailBody =
      "{\"host\":\"127.0.0.1\",\"port\":" + std::to_string(ntohs(a.sin_port)) +
      ",\"user\":\"u\",\"password\":\"p\"}";
  RawConn mail(f.port);
  ASSERT_TRUE(mail.Send(std::string("POST /api/email/test HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "X-Vantorel-Token: ") +
                        kToken + "\r\nContent-Length: " + std::to_string(mailBody.size()) +
                        "\r\n\r\n" + mailBody));
  pollfd waiting{silent, POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, 10000), 1) << "the mail test never dialled";
  const int dialled = ::accept(silent, nullptr, nullptr);

  RawConn idle(f.port);
  ASSERT_TRUE(idle.Send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  ASSERT_TRUE(idle.ReadUntil("</title>"));
  RawConn stalled(f.port, /*small receive buffer*/ true);
  std::string pipelined;
  for (int i = 0; i < 20; ++i) pipelined += "GET /big.bin HTTP/1.1\r\nHost: localhost\r\n\r\n";
  ASSERT_TRUE(stalled.Send(pipelined));
  const std::string body = "{\"half\":\"sent\"}";
  RawConn half(f.port);
  ASSERT_TRUE(half.Send(std::string("POST /api/values HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "X-Vantorel-Token: ") +
                        kToken + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                        body.substr(0, 5)));
  ASSERT_TRUE(serverRead(f.port, half));
  ASSERT_TRUE(testutil::Eventually([&] { return serverSideOf(f.port, stalled).unsent > 0; }));

  std::atomic<bool> done{false};
  std::jthread shut([&] {
    f.server->Shutdown();
    done = true;
  });
  EXPECT_TRUE(idle.ReadToEnd()) << "an idle connection is closed at once";
  ASSERT_TRUE(half.Send(body.substr(5)));
  EXPECT_TRUE(half.ReadToEnd());
  EXPECT_EQ(StatusOf(half.Got()), 200) << half.Got();
  EXPECT_NE(half.Got().find("{\"ok\":true,\"set\":1}"), std::string::npos) << half.Got();
  EXPECT_TRUE(mail.ReadToEnd()) << "the waiting handler was not cancelled";
  EXPECT_EQ(StatusOf(mail.Got()), 400) << mail.Got();
  EXPECT_TRUE(testutil::Eventually([&] { return done.load(); }))
      << "Shutdown waited for its grace on the server's clock";
  shut.join();
  EXPECT_TRUE(stalled.ReadToEnd());
  ::close(dialled);
  ::close(silent);
}

}  // namespace
}  // namespace vantorel::api
