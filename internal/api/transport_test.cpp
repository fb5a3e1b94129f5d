// The transport under hostile and idle clients, through raw sockets on 127.0.0.1: the head's
// deadline, guards before the body, bounded bodies and ranges, chunked framing, the connection
// cap, slow stream readers and the streams' limits, and the shutdown of requests in flight.
#include <gtest/gtest.h>

#include <poll.h>

#include <fstream>
#include <sstream>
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

std::string eventsRequest() {
  return std::string("GET /api/events?token=") + kToken + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// The server's side of one connection as the kernel shows it: whether it is still open, and
// the bytes it has not read yet and has not sent yet.
struct ServerSide {
  bool open = false;
  uint64_t unread = 0;
  uint64_t unsent = 0;
};
ServerSide serverSideOf(int serverPort, const RawConn& c) {
  const int clientPort = c.LocalPort();
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    auto portOf = [](const std::string& addr) { return std::stoi(addr.substr(addr.find(':') + 1), nullptr, 16); };
    if (portOf(local) != serverPort || portOf(remote) != clientPort) continue;
    ServerSide s;
    s.open = state == "01";  // established
    s.unsent = std::stoull(queues.substr(0, queues.find(':')), nullptr, 16);
    s.unread = std::stoull(queues.substr(queues.find(':') + 1), nullptr, 16);
    return s;
  }
  return {};
}

// Whether the server has read everything sent on the connection so far.
bool serverRead(int serverPort, const RawConn& c) {
  return testutil::Eventually([&] { return serverSideOf(serverPort, c).unread == 0; });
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
  EXPECT_TRUE(testutil::Eventually([&] { return f.server->Hub().count() == 1; }));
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
           "Content-Type: application/json\r\nTransfer-Encoding: " + encoding + "\r\n\r\n" +
           body;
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
       "POST /api/values HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vantorel-Token: " +
           std::string(kToken) +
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

// At the cap a new connection is still taken: the oldest one without a whole head goes first,
// else the oldest kept-alive one waiting for its next request; the newcomer is answered.
TEST(Transport, AtTheCapTheOldestWaitingConnectionMakesRoom) {
  Fixture f({.engine = false});
  f.server->deadlines.head = 60s;  // nothing leaves on a deadline while the test runs
  f.server->maxConnections = 64;
  f.Start();
  const std::string req = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
  std::vector<std::unique_ptr<RawConn>> kept;
  for (size_t i = 0; i < f.server->maxConnections; ++i) {
    kept.push_back(std::make_unique<RawConn>(f.port));
    ASSERT_TRUE(kept.back()->Send(req)) << i;
    ASSERT_TRUE(kept.back()->ReadUntil("</title>")) << i;
  }
  // Only kept-alive connections: the oldest makes room.
  RawConn first(f.port);
  ASSERT_TRUE(first.Send(req));
  EXPECT_TRUE(first.ReadUntil("</title>"));
  EXPECT_TRUE(kept[0]->ReadToEnd());

  // A connection that sends nothing goes before any kept-alive one, however old.
  RawConn silent(f.port);
  RawConn second(f.port);
  ASSERT_TRUE(second.Send(req));
  EXPECT_TRUE(second.ReadUntil("</title>"));
  EXPECT_TRUE(silent.ReadToEnd());
  EXPECT_EQ(silent.Got(), "");
  ASSERT_TRUE(kept[2]->Send(req));
  EXPECT_TRUE(kept[2]->ReadCount("</title>", 2)) << "a kept-alive connection was closed instead";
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

// The body budget is charged for bytes that came, not for lengths declared: bodies that are
// declared large and trickle leave others served; bytes buffered past the budget make a new
// body wait its turn with 503 until they are given up.
TEST(Transport, BodiesShareABudgetOfTheBytesBuffered) {
  Fixture f({.engine = false});
  f.server->bodyBudget = 1 << 20;
  f.Start();
  auto head = [](uint64_t length) {
    return std::string("POST /api/values HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vantorel-Token: ") +
           kToken + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  std::vector<std::unique_ptr<RawConn>> trickling;
  for (int i = 0; i < 16; ++i) {
    trickling.push_back(std::make_unique<RawConn>(f.port));
    ASSERT_TRUE(trickling.back()->Send(head(Server::kMaxBody) + "{"));
  }
  for (const auto& c : trickling) ASSERT_TRUE(serverRead(f.port, *c));
  EXPECT_EQ(f.Post("/api/values", "{\"a\":1}").status, 200);

  // Most of the budget buffered by one body: a larger body is refused while it waits.
  RawConn big(f.port);
  ASSERT_TRUE(big.Send(head(Server::kMaxBody) + "{\"x\":\"" + std::string(900 << 10, 'x')));
  ASSERT_TRUE(serverRead(f.port, big));
  std::string many = "{";
  for (int i = 0; many.size() < (200 << 10); ++i) many += "\"k" + std::to_string(i) + "\":1,";
  many.back() = '}';
  auto r = f.Post("/api/values", many);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "{\"error\":\"too many request bodies are being read: try again\"}\n");
  EXPECT_EQ(f.Post("/api/values", "{\"a\":2}").status, 200);
  big.CloseWrite();
  ASSERT_TRUE(big.ReadToEnd());
  EXPECT_TRUE(testutil::Eventually([&] { return f.Post("/api/values", many).status == 200; }));
}

// A request head is served however its reads are cut: the parser's share of each read is
// consumed, and what it leaves waits for the next read. Before each write after the first, the
// server has read everything sent so far, so the cut is where the row says.
TEST(Transport, AHeadIsServedWhereverItsReadsAreCut) {
  Fixture f({.engine = false});
  f.Start();
  const std::string get =
      std::string("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vantorel-Token: ") + kToken +
      "\r\n\r\n";
  auto cutAt = [&](size_t at) { return std::vector<std::string>{get.substr(0, at), get.substr(at)}; };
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
    for (size_t i = 0; i < c.writes.size(); ++i) {
      if (i > 0) {
        ASSERT_TRUE(serverRead(f.port, conn)) << c.name;
      }
      ASSERT_TRUE(conn.Send(c.writes[i])) << c.name;
    }
    EXPECT_TRUE(conn.ReadCount("HTTP/1.1 200 OK\r\n", c.replies)) << c.name << ": "
                                                                  << conn.Got().substr(0, 300);
    EXPECT_EQ(conn.Got().find("HTTP/1.1 400"), std::string::npos) << c.name;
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
  const std::string mailBody = "{\"host\":\"127.0.0.1\",\"port\":" + std::to_string(ntohs(a.sin_port)) +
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
                        kToken + "\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body.substr(0, 5)));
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
