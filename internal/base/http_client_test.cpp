#include "base/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "testutil/http_server.h"

namespace vantorel::base {
namespace {

using std::chrono::milliseconds;

// A handler that waits until the test lets it go, so a request can be held open.
class Gate {
 public:
  void Arrive() {
    std::unique_lock lk(m_);
    arrived_ = true;
    cv_.notify_all();
    cv_.wait(lk, [&] { return open_; });
  }
  void WaitArrived() {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return arrived_; });
  }
  void Open() {
    std::lock_guard lk(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool arrived_ = false;
  bool open_ = false;
};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = srv_.server();
    s.Get("/json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"a":1})", "application/json");
    });
    s.Get("/unavailable", [](const httplib::Request&, httplib::Response& res) {
      res.status = 503;
      res.set_content(R"({"why":"busy"})", "application/json");
    });
    s.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "text/plain");
    });
    s.Get(R"(/hops/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      if (n == 0) {
        res.set_content("end", "text/plain");
      } else {
        res.set_redirect(srv_.URL("/hops/" + std::to_string(n - 1)));
      }
    });
    s.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file:///etc/passwd");
    });
    s.Get("/to-gopher", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("gopher://127.0.0.1/");
    });
    s.Get("/relative",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("headers"); });
    s.Get("/to-other", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(other_.URL("/headers"));
    });
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("X-Api-Key") + "|" + req.get_header_value("User-Agent"),
                      "text/plain");
    };
    s.Get("/headers", echo);
    other_.server().Get("/headers", echo);
    s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      gate_.Arrive();
      res.set_content("late", "text/plain");
    });
    srv_.Start();
    other_.Start();
  }
  void TearDown() override { gate_.Open(); }

  Gate gate_;
  testutil::LoopbackServer srv_;
  testutil::LoopbackServer other_;
};

TEST_F(HttpClientTest, StatusContentTypeAndBody) {
  struct Case {
    const char* path;
    bool only_200;
    int status;
    const char* status_text;
    const char* body;
  };
  const Case cases[] = {
      {"/json", false, 200, "200 OK", R"({"a":1})"},
      {"/json", true, 200, "200 OK", R"({"a":1})"},
      {"/unavailable", false, 503, "503 Service Unavailable", R"({"why":"busy"})"},
      {"/unavailable", true, 503, "503 Service Unavailable", ""},
      {"/missing", false, 404, "404 Not Found", ""},
  };
  for (const auto& c : cases) {
    HttpOptions o;
    o.body_only_on_200 = c.only_200;
    auto r = HttpClient(o).Get(Context(), srv_.URL(c.path));
    ASSERT_TRUE(r) << c.path << ": " << r.error().What();
    EXPECT_EQ(r->status, c.status) << c.path;
    EXPECT_EQ(r->status_text, c.status_text) << c.path;
    EXPECT_EQ(r->body, c.body) << c.path;
    EXPECT_FALSE(r->truncated);
  }
  auto r = HttpClient().Get(Context(), srv_.URL("/json"));
  EXPECT_EQ(r->content_type, "application/json");
}

TEST_F(HttpClientTest, BodyIsCutAtTheCap) {
  const size_t cap = 4u << 20;
  struct Case {
    size_t size;
    size_t got;
    bool truncated;
  };
  const Case cases[] = {
      {cap, cap, false}, {cap + 1, cap, true}, {5u << 20, cap, true}, {0, 0, false}};
  for (const auto& c : cases) {
    auto r = HttpClient().Get(Context(), srv_.URL("/bytes/" + std::to_string(c.size)));
    ASSERT_TRUE(r) << r.error().What();
    EXPECT_EQ(r->body.size(), c.got) << c.size;
    EXPECT_EQ(r->truncated, c.truncated) << c.size;
  }
}

TEST_F(HttpClientTest, RedirectsAreFollowedUpToTen) {
  auto ten = HttpClient().Get(Context(), srv_.URL("/hops/10"));
  ASSERT_TRUE(ten) << ten.error().What();
  EXPECT_EQ(ten->body, "end");
  auto eleven = HttpClient().Get(Context(), srv_.URL("/hops/11"));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().What(),
            "get http://127.0.0.1:" + std::to_string(srv_.port()) + ": stopped after 10 redirects");
  auto rel = HttpClient().Get(Context(), srv_.URL("/relative"), {{"x-api-key", "k1"}});
  ASSERT_TRUE(rel) << rel.error().What();
  EXPECT_EQ(rel->body, "k1|");
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsAreFetched) {
  struct Case {
    std::string url;
    const char* want;
  };
  const Case cases[] = {
      {srv_.URL("/to-file"), "redirect to scheme \"file\" refused"},
      {srv_.URL("/to-gopher"), "redirect to scheme \"gopher\" refused"},
      {"file:///etc/passwd", "unsupported address scheme \"file\""},
      {"ftp://127.0.0.1/x", "unsupported address scheme \"ftp\""},
      {"127.0.0.1/json", "invalid web address"},
      {"", "invalid web address"},
  };
  for (const auto& c : cases) {
    auto r = HttpClient().Get(Context(), c.url);
    ASSERT_FALSE(r) << c.url;
    EXPECT_NE(r.error().What().find(c.want), std::string::npos) << r.error().What();
    EXPECT_TRUE(r.error().Is(ErrorKind::Invalid)) << c.url;
  }
}

TEST_F(HttpClientTest, UserHeadersStayWithTheFirstOrigin) {
  const HttpHeaders h = {{"x-api-key", "secret-key"}, {"user-agent", "Vantorel-Studio"}};
  auto same = HttpClient().Get(Context(), srv_.URL("/headers"), h);
  ASSERT_TRUE(same) << same.error().What();
  EXPECT_EQ(same->body, "secret-key|Vantorel-Studio");
  auto moved = HttpClient().Get(Context(), srv_.URL("/to-other"), h);
  ASSERT_TRUE(moved) << moved.error().What();
  EXPECT_EQ(moved->body, "|Vantorel-Studio");
}

TEST_F(HttpClientTest, ErrorTextsNameTheHostOnly) {
  int closed_port = 0;
  {
    testutil::LoopbackServer gone;
    gone.Start();
    closed_port = gone.port();
  }
  const std::string url =
      "http://user:pa55word@127.0.0.1:" + std::to_string(closed_port) + "/p?key=abc123";
  auto r = HttpClient().Get(Context(), url);
  ASSERT_FALSE(r);
  const std::string what = r.error().What();
  EXPECT_EQ(what.rfind("get http://127.0.0.1:" + std::to_string(closed_port) + ": ", 0), 0u)
      << what;
  for (const char* secret : {"pa55word", "abc123", "user"}) {
    EXPECT_EQ(what.find(secret), std::string::npos) << what;
  }

  auto bad = HttpClient().Get(Context(), srv_.URL("/headers"), {{"X-Key", "v\r\nX-Evil: 1"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().What(), "invalid header field value for \"X-Key\"");
  auto badName = HttpClient().Get(Context(), srv_.URL("/headers"), {{"X Key", "v"}});
  ASSERT_FALSE(badName);
  EXPECT_EQ(badName.error().What(), "invalid header field name \"X Key\"");
}

TEST_F(HttpClientTest, StalledAnswerEndsOnTimeOut) {
  HttpOptions o;
  o.timeout = milliseconds(200);
  auto r = HttpClient(o).Get(Context(), srv_.URL("/stall"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrorKind::Timeout)) << r.error().What();
  EXPECT_EQ(r.error().What(),
            "get http://127.0.0.1:" + std::to_string(srv_.port()) + ": timed out after 200ms");
}

TEST_F(HttpClientTest, StalledAnswerEndsOnCancel) {
  HttpOptions o;
  o.timeout = std::chrono::minutes(5);  // only the cancellation can end this one in time
  CancelSource cs;
  std::jthread canceller([&] {
    gate_.WaitArrived();
    cs.Cancel();
  });
  auto r = HttpClient(o).Get(cs.Ctx(), srv_.URL("/stall"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrorKind::Cancelled)) << r.error().What();

  // An already-cancelled context sends nothing.
  auto again = HttpClient(o).Get(cs.Ctx(), srv_.URL("/json"));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(ErrorKind::Cancelled));
}

// Answers one connection with fixed bytes: status lines the library server cannot write.
class RawServer {
 public:
  explicit RawServer(std::string answer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "raw server";
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::jthread([this, answer = std::move(answer)] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[1024];
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      (void)!::write(c, answer.data(), answer.size());
      ::shutdown(c, SHUT_RDWR);
      ::close(c);
    });
  }
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);  // ends a pending accept
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::jthread thread_;
};

TEST(HttpStatusLine, MissingReasonGetsTheStandardText) {
  const std::pair<const char*, const char*> cases[] = {
      {"HTTP/1.1 503 \r\nContent-Length: 0\r\n\r\n", "503 Service Unavailable"},
      {"HTTP/1.1 503\r\nContent-Length: 0\r\n\r\n", "503 Service Unavailable"},
      {"HTTP/1.1 299 \r\nContent-Length: 0\r\n\r\n", "299"},
      {"HTTP/1.1 200 Fine Thanks\r\nContent-Length: 2\r\n\r\nok", "200 Fine Thanks"},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Gone Away\r\nContent-Length: 0\r\n\r\n",
       "404 Gone Away"},
  };
  for (const auto& [answer, want] : cases) {
    RawServer raw(answer);
    auto r = HttpClient().Get(Context(), raw.URL());
    ASSERT_TRUE(r) << r.error().What();
    EXPECT_EQ(r->status_text, want) << answer;
  }
}

TEST(HttpHelpers, FormEncode) {
  EXPECT_EQ(FormEncode({{"name", "São Paulo, BR"}, {"count", "6"}, {"a b", "x&y=z~._-"}}),
            "a+b=x%26y%3Dz~._-&count=6&name=S%C3%A3o+Paulo%2C+BR");
  EXPECT_EQ(FormEncode({}), "");
  EXPECT_EQ(QueryEscape("claude code/1+1 ä"), "claude+code%2F1%2B1+%C3%A4");
  EXPECT_EQ(QueryEscape(""), "");
}

TEST(HttpHelpers, CanonicalHeaderKeyAndStatusText) {
  const std::pair<const char*, const char*> keys[] = {
      {"x-api-key", "X-Api-Key"}, {"USER-AGENT", "User-Agent"}, {"accept", "Accept"},
      {"a--b", "A--B"},           {"bad key", "bad key"},
  };
  for (const auto& [in, want] : keys) EXPECT_EQ(CanonicalHeaderKey(in), want) << in;
  EXPECT_EQ(StatusText(503), "Service Unavailable");
  EXPECT_EQ(StatusText(299), "");
  EXPECT_EQ(RedactedURL("https://u:p@Example.COM:8443/a?b=c#d"), "https://example.com:8443");
  EXPECT_EQ(RedactedURL("::"), "address");
}

}  // namespace
}  // namespace vantorel::base
