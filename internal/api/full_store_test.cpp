// The store at its bounds on values from outside: event streams still get the values in any
// characters, and the program's own words get through (a notify or a card shows, a web
// source's error value is written, the values of a plug-in that left give way).
#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>

#include "api/testing/client.h"
#include "api/testing/fixture.h"
#include "api/testing/json.h"
#include "base/json.h"
#include "control/ports.h"
#include "data/http_source.h"
#include "data/store.h"
#include "data/testing/task_thread.h"
#include "plugins/host.h"
#include "plugins/testing/fakes.h"
#include "plugins/testing/runtime_dir.h"
#include "testutil/eventually.h"
#include "testutil/http_server.h"
#include "testutil/log_lines.h"

namespace vantorel::api {
namespace {

using namespace std::chrono_literals;
using testing::Fixture;
using testing::parse;
using testing::RawConn;

const std::string kCountBound =
    "the store holds at most 1000 values from the API, plug-ins and web sources";
const std::string kBytesBound =
    "the store holds at most 4 MiB of values from the API, plug-ins and web sources";

// {"<prefix>0":value,...}: n members.
std::string members(const std::string& prefix, size_t n, const std::string& value) {
  std::string b = "{";
  for (size_t i = 0; i < n; ++i) {
    b += (i ? ",\"" : "\"") + prefix + std::to_string(i) + "\":" + value;
  }
  return b + "}";
}

// Fills the store's bound on values from outside through the API with texts of one character:
// the longest texts first, then shorter ones, until even one character more is refused.
void fillStoreWith(Fixture& f, const std::string& unit) {
  int n = 0;
  for (size_t len = data::Store::kMaxValue / unit.size(); len > 0; len /= 4) {
    std::string text;
    for (size_t i = 0; i < len; ++i) text += unit;
    for (;;) {
      const auto r = f.Post(
          "/api/values", base::json::Encode(base::json::Record({{"f" + std::to_string(n), text}})));
      if (r.status != 200) {
        ASSERT_EQ(parse(r.body).Find("error")->AsString(), kBytesBound);
        break;
      }
      ++n;
    }
  }
}

// With the store at its bounds in characters that JSON escapes, a stream gets the values
// event, whole, and stays open for the next one; the event and the state reply stay within
// about the bound.
TEST(FullStore, StreamsGetTheValuesInAnyCharacters) {
  const struct {
    const char* name;
    std::string unit;
  } cases[] = {
      {"U+0001", std::string(1, '\x01')},
      {"less-than signs", "<"},
      {"quotes", "\""},
      {"letters", "x"},
  };
  constexpr size_t kRest = 64u << 10;  // the program's own values and the state's other parts
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f({.engine = false});
    f.Start();
    ASSERT_NO_FATAL_FAILURE(fillStoreWith(f, c.unit));
    // Sorts last: the event's end. Looked for by its letter, not its quote: a search from
    // every quote of a text of quotes takes seconds.
    f.values.SetMany("system", {{"zz.end", "first"}});

    const auto state = f.Get("/api/state");
    ASSERT_EQ(state.status, 200);
    EXPECT_LT(state.body.size(), data::Store::kMaxOutsideBytes + kRest);

    RawConn s(f.port);
    ASSERT_TRUE(s.Send(std::string("GET /api/events?token=") + testing::kToken +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(s.ReadUntil("event: hello"));
    const auto valuesDue = [&] {
      return testutil::Eventually(
          [&] { return f.clock.Waits() == std::vector<base::Duration>{250ms}; });
    };
    ASSERT_TRUE(valuesDue());
    f.clock.Advance(250ms);
    ASSERT_TRUE(s.ReadUntil("zz.end\":\"first\"}\n\n"));
    const size_t from = s.Got().find("event: values\n");
    ASSERT_NE(from, std::string::npos);
    const size_t event = s.Got().find("\n\n", from) + 2 - from;
    EXPECT_GT(event, data::Store::kMaxOutsideBytes * 9 / 10);
    EXPECT_LT(event, data::Store::kMaxOutsideBytes + kRest);
    // Still open: the next change comes too, also while the first is still being written.
    f.values.SetMany("system", {{"zz.end", "again"}});
    ASSERT_TRUE(valuesDue());
    f.clock.Advance(250ms);
    ASSERT_TRUE(s.ReadUntil("zz.end\":\"again\"}\n\n"));
    EXPECT_FALSE(s.Eof());
    EXPECT_EQ(f.server->Hub().count(), 1u);
  }
}

TEST(FullStore, TheProgramsOwnWordsGetThrough) {
  plugins::testing::RuntimeDir rt;
  std::unique_ptr<control::EngineDisplay> lights;
  Fixture::Options o;
  o.wire = [&](Fixture& f, Deps& d) {
    lights = std::make_unique<control::EngineDisplay>(f.engine.get());
    d.Lights = lights.get();
  };
  Fixture f(o);
  plugins::testing::FakeEngine pluginEngine;
  plugins::Host host{"1.0.2", f.values, nullptr, nullptr, &pluginEngine, nullptr};
  base::CancelSource hostLife;
  host.Start(hostLife.Ctx());
  testutil::LoopbackServer web;
  web.server().Get("/doc", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"price":42})", "application/json");
  });
  web.Start();
  testutil::LogLines log;

  // The ways the store fills up.
  const auto byTheAPI = [&] {
    ASSERT_EQ(f.Post("/api/values", members("v", 1000, "1")).status, 200);
  };
  const auto byTheAPIsBytes = [&] { fillStoreWith(f, "x"); };
  const auto byAPlugInThatLeft = [&] {
    auto c = plugins::testing::Client::Dial();
    (void)c.Hello(R"({"app":"--!!--"})");  // a name that makes no namespace
    EXPECT_EQ(c.Request("values.set", "{\"values\":" + members("p", 1000, "1") + "}"),
              R"({"id":7,"result":{"set":1000},"status":"ok"})");
    c.Close();
    ASSERT_TRUE(testutil::Eventually([&] { return host.Sessions().empty(); }));
    // Its values stay while nothing needs their room.
    EXPECT_EQ(f.values.Keys().size(), 1000u);
  };

  // What gets through.
  const auto notify = [&](const std::string&) {
    const auto r = f.Post("/api/notify", R"({"text":"Kettle is on","seconds":5})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(f.values.Get("custom.message")->AsString(), "Kettle is on");
    EXPECT_EQ(f.engine->Status().Notification, "Kettle is on");
  };
  const auto card = [&](const std::string&) {
    const auto r = f.Post("/api/card", R"({"title":"Kettle","body":"is on","seconds":5})");
    EXPECT_EQ(r.status, 200) << r.body;
  };
  // bound: the refusal the source's values meet ("" none).
  const auto webSource = [&](const std::string& bound) {
    data::HTTPSource src;
    src.ID = "w";
    src.URL = web.URL("/doc");
    src.Fields = {{"price", "price"}};
    base::FakeClock clock;
    data::testing::TaskThread task(
        [&](const base::Context& ctx) { data::RunHTTPSource(ctx, f.values, src, clock); });
    // Published once the task sleeps after its first fetch.
    ASSERT_TRUE(clock.WaitForSleepers(1));
    task.Stop();
    ASSERT_TRUE(f.values.Get("custom.w._error"));
    EXPECT_EQ(f.values.Get("custom.w._error")->AsString(), bound);
    EXPECT_EQ(f.values.Get("custom.w.price").has_value(), bound.empty());
    EXPECT_EQ(log.Has("web source w: its values were not stored: " + bound), !bound.empty());
  };
  const auto postValues = [&](const std::string& bound) {
    const auto r = f.Post("/api/values", R"({"after":1})");
    EXPECT_EQ(r.status, bound.empty() ? 200 : 400) << r.body;
    if (!bound.empty()) {
      EXPECT_EQ(parse(r.body).Find("error")->AsString(), bound);
    }
    EXPECT_EQ(f.values.Get("custom.after").has_value(), bound.empty());
  };

  struct Row {
    const char* name;
    std::function<void()> fill;
    std::function<void(const std::string&)> check;
    std::string bound;  // what a value from outside meets now ("" none)
  };
  const Row rows[] = {
      {"notify, 1,000 values", byTheAPI, notify, kCountBound},
      {"notify, 4 MiB", byTheAPIsBytes, notify, kBytesBound},
      {"card, 1,000 values", byTheAPI, card, kCountBound},
      {"web source, 1,000 values", byTheAPI, webSource, kCountBound},
      {"web source, 4 MiB", byTheAPIsBytes, webSource, kBytesBound},
      {"POST /api/values, 1,000 values", byTheAPI, postValues, kCountBound},
      {"web source, a plug-in's values", byAPlugInThatLeft, webSource, ""},
      {"POST /api/values, a plug-in's values", byAPlugInThatLeft, postValues, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    f.values.DeletePrefix("");
    ASSERT_NO_FATAL_FAILURE(r.fill());
    ASSERT_NO_FATAL_FAILURE(r.check(r.bound));
  }
  hostLife.Cancel();
  host.Stop();
  host.wait();
}

}  // namespace
}  // namespace vantorel::api
