/*
 * Covers web sources at three levels: the settings record's JSON form, JSONPath and scalar on
 * parsed documents, and fetches and polling loops against a loopback HTTP server. WebSourceTest's
 * /doc handler stamps each request with the fake clock's time, so polling cases can advance the
 * clock and compare request times. Atomic flags switch /doc between a JSON page, an HTML page and
 * an oversized value. /hold blocks until TearDown releases it, which lets a case cancel a fetch in
 * flight. SourceTask runs RunHTTPSource on its own thread for the span of a scope.
 */
#include "data/http_source.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "data/testing/task_thread.h"
#include "testutil/http_server.h"

namespace vantorel::data {
namespace {

namespace json = base::json;

TEST(HTTPSourceRecord, JSONFormRoundTrips) {
  HTTPSource s;
  s.ID = "btc";
  s.Name = "Bitcoin";
  s.URL = "https://example.test/price?x=1";
  s.Interval = 30;
  s.Fields = {{"price", "data.amount"}, {"cur", "data.currency"}};
  s.Enabled = true;
  // The expected text puts cur before price because fields are encoded with sorted keys, and it
  // has no headers member while Headers is empty.
  EXPECT_EQ(json::Encode(s.ToJSON()),
            R"({"id":"btc","name":"Bitcoin","url":"https://example.test/price?x=1",)"
            R"("interval":30,"fields":{"cur":"data.currency","price":"data.amount"},)"
            R"("enabled":true})");
  s.Headers = {{"X-Key", "k"}};
  const std::string text = json::Encode(s.ToJSON());
  // Once Headers is non-empty it appears between fields and enabled.
  EXPECT_NE(text.find(R"("headers":{"X-Key":"k"},"enabled")"), std::string::npos) << text;

  HTTPSource back;
  ASSERT_TRUE(HTTPSourceFromJSON(*json::Parse(text), "httpSources[0]", back));
  // The defaulted operator== compares every member, so this checks that each one survives encoding
  // and decoding.
  EXPECT_EQ(back, s);
}

TEST(HTTPSourceRecord, DecodingErrorsNameThePath) {
  // Each input has one member of the wrong type, and the error must name its full path, down to a
  // key inside fields. 1.5 fails because interval is an integer.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"interval":1.5})", "httpSources[1].interval"},
      {R"({"fields":{"a":1}})", "httpSources[1].fields.a"},
      {R"({"headers":[]})", "httpSources[1].headers"},
      {R"({"enabled":"yes"})", "httpSources[1].enabled"},
  };
  for (const auto& [in, path] : cases) {
    HTTPSource s;
    auto st = HTTPSourceFromJSON(*json::Parse(in), "httpSources[1]", s);
    ASSERT_FALSE(st) << in;
    EXPECT_NE(st.error().What().find(path), std::string::npos) << st.error().What();
  }
  HTTPSource s;
  // A null headers member leaves Headers as it was and is not an error.
  ASSERT_TRUE(HTTPSourceFromJSON(*json::Parse(R"({"ID":"a","headers":null})"), "", s));
  EXPECT_EQ(s.ID, "a");
}

TEST(JSONPathAndScalar, Table) {
  auto doc = json::Parse(R"({"data":{"amount":42.5,"ok":true},"items":[{"name":"a"},{"name":"b"}],)"
                         R"("obj":{"b":"<x&y>","a":[1,2.5]},"nul":null,"n":7,"s":"t","a.b":1})");
  ASSERT_TRUE(doc);
  struct Case {
    const char* path;
    std::optional<json::Value> want;
  };
  // +1 is accepted because readIndex takes a leading sign, and -1 is refused as a non-zero
  // negative. The 23-digit index is capped at the length while being read, so it is refused
  // without overflow. The path splits at every dot, so the key "a.b" cannot be reached, and keys
  // match only with the exact case.
  const Case cases[] = {
      {"data.amount", json::Value(42.5)},
      {"data.ok", json::Value(true)},
      {"items.0.name", json::Value("a")},
      {"items.1.name", json::Value("b")},
      {"items.+1.name", json::Value("b")},
      {"items.-1", std::nullopt},
      {"items.2", std::nullopt},
      {"items.7", std::nullopt},
      {"items.x", std::nullopt},
      {"items.99999999999999999999999", std::nullopt},
      {"items.", std::nullopt},
      {"obj", json::Value(R"({"a":[1,2.5],"b":"\u003cx\u0026y\u003e"})")},
      {"obj.a", json::Value("[1,2.5]")},
      {"nul", json::Value("")},
      {"n", json::Value(7)},
      {"n.x", std::nullopt},
      {"s.0", std::nullopt},
      {"Data.amount", std::nullopt},
      {"a.b", std::nullopt},
      {"missing", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = JSONPath(*doc, c.path);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.path;
    if (got) {
      EXPECT_EQ(got->type(), c.want->type()) << c.path;
      EXPECT_EQ(*got, *c.want) << c.path << " got " << json::Encode(*got);
    }
  }
  for (const char* whole : {"", "."}) {
    auto got = JSONPath(*doc, whole);
    ASSERT_TRUE(got);
    // The whole document is encoded as object text with sorted keys, so "a.b" comes first.
    EXPECT_EQ(got->AsString().substr(0, 9), R"({"a.b":1,)");
  }
  EXPECT_EQ(*JSONPath(*json::Parse("null"), ""), json::Value(""));
  // An index path also works on a top-level array.
  EXPECT_EQ(*JSONPath(*json::Parse("[3]"), "0"), json::Value(3));
}

// Runs one source task; cancels and joins when the test ends, also after a failed assertion.
class SourceTask : public testing::TaskThread {
 public:
  // src is moved into the lambda so the thread owns its copy; store and clock are captured by
  // reference and must outlive the task.
  SourceTask(Store& store, HTTPSource src, base::Clock& clock)
      : TaskThread([&store, src = std::move(src), &clock](const base::Context& ctx) {
          RunHTTPSource(ctx, store, src, clock);
        }) {}
};

// Serves the documents the source tests fetch, and counts requests with their fake-clock time.
class WebSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = srv_.server();
    s.Get("/doc", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      if (html_) {
        res.set_content("<html>down</html>", "text/html");
      } else if (big_) {
        // One byte over Store::kMaxValue makes the price value too large for the store, so the
        // whole batch is refused.
        res.set_content(R"({"data":{"amount":")" + std::string(Store::kMaxValue + 1, 'x') +
                            R"("},"items":[{"name":"b"}]})",
                        "application/json");
      } else {
        // The text after the JSON is accepted because the fetch parses with allow_trailing; o.k is
        // null and comes back as "".
        res.set_content(R"({"data":{"amount":42.5},"items":[{"name":"a"}],"o":{"k":null}} tail)",
                        "application/json");
      }
    });
    s.Get("/notfound", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      // A 404 whose body is JSON is still read as a page.
      res.set_content(R"({"data":{"amount":-1}})", "application/json");
    });
    s.Get("/bad", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"data":{"amount":)", "application/json");
    });
    s.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
      // Five MiB is past the client's 4 MiB body limit, so the cut body fails to parse like
      // truncated JSON.
      std::string body = R"({"data":{"amount":")" + std::string(5u << 20, 'x') + R"("}})";
      res.set_content(body, "application/json");
    });
    // Echoes the request headers so a case can see what the fetch actually sent.
    s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      json::Object o;
      o.Set("ua", req.get_header_value("User-Agent"));
      o.Set("key", req.get_header_value("X-Api-Key"));
      res.set_content(json::Encode(json::Value(std::move(o))), "application/json");
    });
    s.Get("/hold", [this](const httplib::Request&, httplib::Response& res) {
      {
        std::unique_lock lk(m_);
        // held_ tells the waiting case that the fetch is in flight; the handler then blocks until
        // released_.
        held_ = true;
        cv_.notify_all();
        cv_.wait(lk, [&] { return released_; });
      }
      res.set_content(R"({"data":{"amount":1}})", "application/json");
    });
    srv_.Start();
  }
  // Releases any blocked /hold handler so the server can shut down.
  void TearDown() override {
    std::lock_guard lk(m_);
    released_ = true;
    cv_.notify_all();
  }

  void record(const httplib::Request&) {
    std::lock_guard lk(m_);
    // Uses the fake clock, so gaps between requests measure exactly the waits the source took on
    // it.
    times_.push_back(clock_.Now());
    cv_.notify_all();
  }
  // Waits (real time, as a hang guard only) until n requests arrived.
  void waitRequests(size_t n) {
    std::unique_lock lk(m_);
    ASSERT_TRUE(cv_.wait_for(lk, std::chrono::seconds(20), [&] { return times_.size() >= n; }));
  }
  size_t requests() {
    std::lock_guard lk(m_);
    return times_.size();
  }

  HTTPSource source(const std::string& path) {
    HTTPSource s;
    s.ID = "t";
    s.URL = srv_.URL(path);
    s.Fields = {
        {"price", "data.amount"}, {"first", "items.0.name"}, {"gone", "items.3"}, {"k", "o.k"}};
    s.Enabled = true;
    return s;
  }

  base::FakeClock clock_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<base::WallTime> times_;
  bool held_ = false;
  bool released_ = false;
  std::atomic<bool> html_{false};
  std::atomic<bool> big_{false};
  // Declared last, so it is destroyed before the mutex, condition variable and flags its handlers
  // use.
  testutil::LoopbackServer srv_;
};

TEST_F(WebSourceTest, FetchTurnsDocumentsIntoBatches) {
  const base::HttpClient client(httpSourceClientOptions());
  struct Case {
    const char* path;
    Batch want;
    const char* error;  // start of the error text when the fetch fails
  };
  const Case cases[] = {
      {"/doc",
       {{"custom.t._error", ""},
        {"custom.t.price", 42.5},
        {"custom.t.first", "a"},
        {"custom.t.k", ""}},
       nullptr},
      {"/notfound", {{"custom.t._error", ""}, {"custom.t.price", -1}}, nullptr},
      {"/bad", {}, "unexpected end of JSON input"},
      {"/huge", {}, "unexpected end of JSON input"},
      {"/missing", {}, "unexpected end of JSON input"},  // 404, empty body
  };
  for (const auto& c : cases) {
    auto got = fetchHTTPSource(base::Context(), client, source(c.path));
    if (c.error != nullptr) {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error().What().rfind(c.error, 0), 0u) << got.error().What();
      continue;
    }
    ASSERT_TRUE(got) << c.path << ": " << got.error().What();
    EXPECT_EQ(*got, c.want) << c.path;
  }
  html_ = true;
  auto html = fetchHTTPSource(base::Context(), client, source("/doc"));
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().What(),
            "invalid character '<' looking for beginning of value at offset 0");

  auto scheme = fetchHTTPSource(base::Context(), client, [] {
    HTTPSource s;
    s.ID = "t";
    s.URL = "file:///etc/passwd";
    return s;
  }());
  ASSERT_FALSE(scheme);
  // The client refuses the scheme before any request is made.
  EXPECT_EQ(scheme.error().What(), "unsupported address scheme \"file\": use http or https");
}

TEST_F(WebSourceTest, UserAgentIsReplaced) {
  HTTPSource s = source("/echo");
  s.Fields = {{"ua", "ua"}, {"key", "key"}};
  // The lower-case user-agent is still dropped because names are compared in canonical form; the
  // other header passes through.
  s.Headers = {{"user-agent", "curl/1.0"}, {"x-api-key", "k1"}};
  auto got = fetchHTTPSource(base::Context(), base::HttpClient(httpSourceClientOptions()), s);
  ASSERT_TRUE(got) << got.error().What();
  EXPECT_EQ(got->at("custom.t.ua"), json::Value("Vantorel-Studio"));
  EXPECT_EQ(got->at("custom.t.key"), json::Value("k1"));
}

TEST_F(WebSourceTest, IntervalCountsFromTheEndOfTheFetch) {
  // Intervals below 5 (0, 3 and -7) wait 5 s, and 6 stays 6.
  const std::pair<int64_t, std::chrono::seconds> cases[] = {{0, std::chrono::seconds(5)},
                                                            {3, std::chrono::seconds(5)},
                                                            {-7, std::chrono::seconds(5)},
                                                            {6, std::chrono::seconds(6)}};
  for (const auto& [interval, want] : cases) {
    {
      std::lock_guard lk(m_);
      times_.clear();
    }
    Store store(clock_);
    HTTPSource s = source("/doc");
    s.Interval = interval;
    SourceTask task(store, s, clock_);
    waitRequests(1);
    // Waiting for the sleeper makes the clock advance count from the end of the fetch.
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    EXPECT_EQ(store.Get("custom.t.price")->AsDouble(), 42.5);
    // One millisecond short of the interval must not start a fetch, while the last millisecond
    // must.
    clock_.Advance(want - std::chrono::milliseconds(1));
    EXPECT_EQ(requests(), 1u) << interval;
    clock_.Advance(std::chrono::milliseconds(1));
    waitRequests(2);
    std::lock_guard lk(m_);
    EXPECT_EQ(times_[1] - times_[0], want) << interval;
  }
}

TEST_F(WebSourceTest, FailuresKeepEarlierValuesAndSuccessClearsTheError) {
  Store store(clock_);
  HTTPSource s = source("/doc");
  SourceTask task(store, s, clock_);
  auto step = [&](size_t n) {
    waitRequests(n);
    // The old sleeper left before the request, so this is the sleep after publishing.
    ASSERT_TRUE(clock_.WaitForSleepers(1));
  };
  step(1);
  EXPECT_EQ(store.Get("custom.t._error")->AsString(), "");
  html_ = true;
  clock_.Advance(std::chrono::seconds(5));
  step(2);
  EXPECT_EQ(store.Get("custom.t._error")->AsString(),
            "invalid character '<' looking for beginning of value at offset 0");
  EXPECT_EQ(store.Get("custom.t.price")->AsDouble(), 42.5);
  // gone never matched, so no failure creates it.
  EXPECT_FALSE(store.Get("custom.t.gone"));
  html_ = false;
  // A page past the store's bounds is a failure too: nothing of it is published.
  big_ = true;
  clock_.Advance(std::chrono::seconds(5));
  step(3);
  // The refused page publishes only the error naming the limit; price and first keep the values
  // from the first page.
  EXPECT_EQ(store.Get("custom.t._error")->AsString(), "the value custom.t.price is over 64 KiB");
  EXPECT_EQ(store.Get("custom.t.price")->AsDouble(), 42.5);
  EXPECT_EQ(store.Get("custom.t.first")->AsString(), "a");
  big_ = false;
  clock_.Advance(std::chrono::seconds(5));
  step(4);
  // A good page overwrites the error with "", which clears it.
  EXPECT_EQ(store.Get("custom.t._error")->AsString(), "");
  auto snap = store.Snapshot();
  // Every key, the error included, is published under http:t with no label.
  for (const auto& [key, e] : snap) {
    EXPECT_EQ(e.source, "http:t") << key;
    EXPECT_EQ(e.label, "") << key;
  }
}

TEST_F(WebSourceTest, CancelledFetchPublishesNothing) {
  Store store(clock_);
  SourceTask task(store, source("/hold"), clock_);
  {
    std::unique_lock lk(m_);
    ASSERT_TRUE(cv_.wait_for(lk, std::chrono::seconds(20), [&] { return held_; }));
  }
  // Stop cancels the context while the handler holds the request, and RunHTTPSource returns before
  // storing anything, not even _error.
  task.Stop();
  EXPECT_TRUE(store.Snapshot().empty());
}

}  // namespace
}  // namespace vantorel::data
