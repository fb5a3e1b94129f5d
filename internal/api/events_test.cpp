// The event stream through real streaming clients, and its throttle, value pump and traffic log
// on a fake clock.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "api/testing/client.h"
#include "api/testing/fixture.h"
#include "control/control.h"
#include "control/testing/fakes.h"
#include "media/hub.h"
#include "testutil/eventually.h"
#include "testutil/fake_pad.h"
#include "testutil/log_lines.h"

namespace vantorel::api {
namespace {

using namespace std::chrono_literals;
using testing::Fixture;
using testing::kToken;
using testing::RawConn;

std::string streamRequest(bool gzip = false) {
  std::string r =
      std::string("GET /api/events?token=") + kToken + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (gzip) r += "Accept-Encoding: gzip, deflate\r\n";
  return r + "\r\n";
}

size_t countOf(const std::string& s, std::string_view what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) {
    ++n;
  }
  return n;
}

std::string waitsText(const std::vector<base::Duration>& waits) {
  std::string out = "[";
  for (const auto d : waits) {
    out += (out.size() > 1 ? ", " : "") + base::FormatDuration(d);
  }
  return out + "]";
}

// Waits until the clock's sleepers wait exactly these times; a failure says what they waited.
::testing::AssertionResult waitsAre(const base::FakeClock& clock,
                                    const std::vector<base::Duration>& want) {
  std::vector<base::Duration> seen;
  if (testutil::Eventually([&] {
        seen = clock.Waits();
        return seen == want;
      })) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "the clock's waits: " << waitsText(seen) << ", waited for " << waitsText(want);
}

TEST(Events, HelloPingNoGzipAndShutdown) {
  Fixture f({.engine = false});
  f.Start();
  RawConn c(f.port);
  ASSERT_TRUE(c.Send(streamRequest(true)));
  ASSERT_TRUE(c.ReadUntil("\r\n\r\n"));
  const std::string head = c.Got().substr(0, c.Got().find("\r\n\r\n") + 4);
  EXPECT_NE(head.find("Content-Type: text/event-stream\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Cache-Control: no-cache\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Encoding"), std::string::npos) << head;

  ASSERT_TRUE(c.ReadUntil("}\n\n"));
  // The hello comes first, whole, before anything else.
  std::string body = c.Got().substr(head.size());
  EXPECT_NE(body.find("retry: 2000\nevent: hello\ndata: {\"version\":\"1.0.2\"}\n\n"),
            std::string::npos)
      << body;
  EXPECT_EQ(countOf(c.Got(), "event: "), 1u);
  EXPECT_EQ(f.server->Hub().count(), 1u);

  // Nothing for 20 s but a ping.
  ASSERT_TRUE(f.clock.WaitForSleepers(1));
  f.clock.Advance(20s);
  ASSERT_TRUE(c.ReadUntil(": ping\n\n"));
  EXPECT_EQ(countOf(c.Got(), ": ping"), 1u);

  // Shutdown waits its 2 s for the open stream, then ends it.
  std::atomic<bool> done{false};
  std::jthread shut([&] {
    f.server->Shutdown();
    done = true;
  });
  ASSERT_TRUE(f.clock.WaitForSleepers(2));  // the stream and the shutdown's deadline
  EXPECT_FALSE(done.load());
  EXPECT_FALSE(c.Eof());
  f.clock.Advance(2s);
  shut.join();
  EXPECT_TRUE(c.ReadUntil("0\r\n\r\n"));
  EXPECT_EQ(f.server->Hub().count(), 0u);
}

TEST(Events, AStalledReaderLosesEventsAndNoOneElse) {
  Fixture f;
  f.Start();
  RawConn fast(f.port);
  RawConn stalled(f.port, /*small receive buffer*/ true);
  ASSERT_TRUE(fast.Send(streamRequest()));
  ASSERT_TRUE(stalled.Send(streamRequest()));
  ASSERT_TRUE(fast.ReadUntil("event: hello"));
  ASSERT_TRUE(stalled.ReadUntil("event: hello"));
  ASSERT_EQ(f.server->Hub().count(), 2u);

  // Large events fill the stalled client's socket at once; after that only its queue holds
  // them. The fast client reads each one before the next is published.
  const size_t total = 300;
  base::json::Value payload = base::json::Record({{"pad", std::string(32 * 1024, 'x')}});
  for (size_t i = 0; i < total; ++i) {
    f.server->Hub().publish("big", payload);
    ASSERT_TRUE(fast.ReadCount("event: big", i + 1)) << i;
  }
  EXPECT_EQ(countOf(fast.Got(), "event: big"), total);

  // End both streams; the stalled one gets what its socket and its queue held.
  f.server->Hub().closeAll();
  ASSERT_TRUE(stalled.ReadUntil("0\r\n\r\n"));
  size_t got = countOf(stalled.Got(), "event: big");
  EXPECT_GE(got, clientQueue::kCapacity);
  EXPECT_LT(got, total);
}

// A frame of n bytes whose text starts with tag.
Frame frameOf(std::string tag, size_t n) {
  tag.resize(n, 'x');
  return std::make_shared<const std::string>(std::move(tag));
}

// A snapshot is a whole state: a reader keeps at most one unsent, so one as big as half the
// budget never ends its stream, and it gets the newest. Ordinary frames keep their rules.
TEST(Events, AQueueKeepsOneUnsentSnapshot) {
  constexpr size_t kBig = clientQueue::kBudget / 2 + (64u << 10);  // two do not fit
  const auto takes = [](clientQueue& q) {
    std::string tags;
    while (auto f = q.take()) tags += (**f)[0];
    return tags;
  };
  {
    SCOPED_TRACE("newer snapshots wait aside while one is being written");
    clientQueue q;
    ASSERT_TRUE(q.offerSnapshot(frameOf("a", kBig)));
    ASSERT_EQ(takes(q), "a");
    for (const char* tag : {"b", "c", "d"}) {
      ASSERT_TRUE(q.offerSnapshot(frameOf(tag, kBig)));
      EXPECT_FALSE(q.closed());
      EXPECT_TRUE(q.empty());
      EXPECT_EQ(q.waiting(), kBig);
    }
    q.written(kBig - 1);  // not done yet
    EXPECT_TRUE(q.empty());
    q.written(1);
    EXPECT_EQ(q.waiting(), kBig);
    EXPECT_EQ(takes(q), "d");
    q.written(kBig);
    EXPECT_EQ(q.waiting(), 0u);
    EXPECT_FALSE(q.overflowed());
  }
  {
    SCOPED_TRACE("a newer one takes the place of one not yet taken");
    clientQueue q;
    ASSERT_TRUE(q.offer(frameOf("1", 10)));
    ASSERT_TRUE(q.offerSnapshot(frameOf("a", kBig)));
    ASSERT_TRUE(q.offer(frameOf("2", 10)));
    ASSERT_TRUE(q.offerSnapshot(frameOf("b", kBig)));
    EXPECT_EQ(q.waiting(), kBig + 20);
    EXPECT_EQ(takes(q), "12b");
  }
  {
    SCOPED_TRACE("the one aside is done only when the frames before it are written");
    clientQueue q;
    ASSERT_TRUE(q.offer(frameOf("1", 10)));
    ASSERT_TRUE(q.offerSnapshot(frameOf("a", kBig)));
    ASSERT_EQ(takes(q), "1a");
    ASSERT_TRUE(q.offerSnapshot(frameOf("b", kBig)));
    ASSERT_TRUE(q.offer(frameOf("2", 10)));  // goes out before b
    q.written(10);
    EXPECT_EQ(q.waiting(), kBig + 10);
    EXPECT_EQ(takes(q), "2");
    q.written(kBig);
    EXPECT_EQ(takes(q), "b");
  }
  {
    SCOPED_TRACE("one aside that does not fit when it is queued ends the stream");
    clientQueue q;
    ASSERT_TRUE(q.offerSnapshot(frameOf("a", 10)));
    ASSERT_EQ(takes(q), "a");
    ASSERT_TRUE(q.offerSnapshot(frameOf("b", kBig)));
    ASSERT_TRUE(q.offer(frameOf("1", kBig)));
    q.written(10);
    EXPECT_TRUE(q.overflowed());
    EXPECT_LE(q.waiting(), clientQueue::kBudget);
  }
  {
    SCOPED_TRACE("closing drops the one aside");
    clientQueue q;
    ASSERT_TRUE(q.offerSnapshot(frameOf("a", 10)));
    ASSERT_EQ(takes(q), "a");
    ASSERT_TRUE(q.offerSnapshot(frameOf("b", 10)));
    q.close();
    EXPECT_FALSE(q.offerSnapshot(frameOf("c", 10)));
    q.written(10);
    EXPECT_EQ(takes(q), "");
  }
  {
    SCOPED_TRACE("ordinary frames: past the budget ends the stream, a full queue misses");
    clientQueue q;
    ASSERT_TRUE(q.offer(frameOf("1", kBig)));
    ASSERT_EQ(takes(q), "1");
    EXPECT_FALSE(q.offer(frameOf("2", kBig)));
    EXPECT_TRUE(q.overflowed());
    clientQueue full;
    for (size_t i = 0; i < clientQueue::kCapacity; ++i) ASSERT_TRUE(full.offer(frameOf("1", 1)));
    EXPECT_FALSE(full.offer(frameOf("2", 1)));
    EXPECT_FALSE(full.closed());
  }
}

// Through a real stream: a reader that stopped within a values event stays open while newer
// ones come, and gets the newest after it.
TEST(Events, AReaderBehindOnValuesStaysOpenAndGetsTheNewest) {
  Fixture f({.engine = false});
  f.Start();
  RawConn c(f.port, /*small receive buffer*/ true);
  ASSERT_TRUE(c.Send(streamRequest()));
  ASSERT_TRUE(c.ReadUntil("event: hello"));
  const auto streams = f.server->Hub().clients();
  ASSERT_EQ(streams.size(), 1u);
  const auto& q = streams[0];
  const std::string pad(clientQueue::kBudget / 2 + (64u << 10), 'x');
  const auto values = [&](int n) {
    return "{\"pad\":\"" + pad + "\",\"n\":" + std::to_string(n) + "}";
  };
  f.server->Hub().publishSnapshot("values", values(1));
  // Taken and stuck in its write: the reader reads nothing.
  ASSERT_TRUE(testutil::Eventually([&] { return q->empty() && q->waiting() > pad.size(); }));
  for (int n = 2; n <= 5; ++n) {
    f.server->Hub().publishSnapshot("values", values(n));
    EXPECT_LE(q->waiting(), clientQueue::kBudget);
  }
  ASSERT_TRUE(c.ReadCount("\"n\":5}\n\n", 1));
  EXPECT_EQ(countOf(c.Got(), "event: values"), 2u);
  EXPECT_NE(c.Got().find("\"n\":1}\n\n"), std::string::npos);
  EXPECT_FALSE(c.Eof());
  EXPECT_FALSE(q->overflowed());
  EXPECT_EQ(f.server->Hub().count(), 1u);
}

// An event larger than a stream's whole budget is a fault of the program that made it: it goes
// to no one, is logged once per name, and every stream stays open for the next events. A values
// event of the program's own values past the budget is one.
TEST(Events, AnEventPastTheBudgetLeavesTheStreamsOpen) {
  {
    SCOPED_TRACE("a queue misses it and stays open");
    clientQueue q;
    EXPECT_FALSE(q.offer(frameOf("1", clientQueue::kBudget + 1)));
    EXPECT_FALSE(q.offerSnapshot(frameOf("a", clientQueue::kBudget + 1)));
    EXPECT_FALSE(q.closed());
    EXPECT_FALSE(q.overflowed());
    EXPECT_EQ(q.waiting(), 0u);
    EXPECT_TRUE(q.offer(frameOf("2", clientQueue::kBudget)));
  }
  testutil::LogLines log;
  Fixture f({.engine = false});
  f.Start();
  RawConn c(f.port);
  ASSERT_TRUE(c.Send(streamRequest()));
  ASSERT_TRUE(c.ReadUntil("event: hello"));
  // The stream task sleeps only for the values it owes.
  const auto valuesDue = [&] { return waitsAre(f.clock, {250ms}); };
  // The stream task sleeps only for its next ping: it has taken every change made so far. A
  // change made before it takes the last would go out with that one, and no values would be due.
  const auto valuesTaken = [&] {
    std::vector<base::Duration> seen;
    if (testutil::Eventually([&] {
          seen = f.clock.Waits();
          return seen.size() == 1 && seen[0] > 250ms;
        })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the clock's waits: " << waitsText(seen);
  };
  // 150 values of 60 KiB, each within the store's bound, 9 MB together.
  data::Batch big;
  for (int i = 0; i < 150; ++i) {
    big[fmt::format("big.v{:03}", i)] = std::string(60u << 10, 'x');
  }
  for (int round = 1; round <= 2; ++round) {
    f.values.SetMany("system", big);
    f.values.SetMany("system", {{"zz.round", double(round)}});
    ASSERT_TRUE(valuesDue());
    f.clock.Advance(250ms);
    ASSERT_TRUE(valuesTaken());
    f.server->Hub().publish("big", base::json::Record({{"pad", std::string(9u << 20, 'y')}}));
    f.server->Hub().publish("small", base::json::Record({{"round", round}}));
    ASSERT_TRUE(c.ReadUntil("event: small\ndata: {\"round\":" + std::to_string(round) + "}\n\n"));
  }
  // The next values event within the budget comes.
  f.values.DeleteSource("system");
  f.values.SetMany("api", {{"custom.after", 1.0}});
  ASSERT_TRUE(valuesDue());
  f.clock.Advance(250ms);
  ASSERT_TRUE(c.ReadUntil("\"custom.after\":1"));
  EXPECT_EQ(countOf(c.Got(), "event: values"), 1u);
  EXPECT_EQ(countOf(c.Got(), "event: big"), 0u);
  EXPECT_FALSE(c.Eof());
  EXPECT_EQ(f.server->Hub().count(), 1u);
  EXPECT_EQ(log.With("events: a values event was over a stream's 8 MiB and was not sent").size(),
            1u);
  EXPECT_EQ(log.With("events: a big event was over a stream's 8 MiB and was not sent").size(), 1u);
}

TEST(Events, PayloadsAreHTMLEscapedAndTrafficIsKept) {
  Fixture f;
  f.Start();
  RawConn c(f.port);
  ASSERT_TRUE(c.Send(streamRequest()));
  ASSERT_TRUE(c.ReadUntil("event: hello"));

  f.link->emitLine("rx", "<ok> & done");
  ASSERT_TRUE(c.ReadUntil("event: log"));
  ASSERT_TRUE(c.ReadUntil("\n\n"));
  EXPECT_NE(c.Got().find("\\u003cok\\u003e \\u0026 done"), std::string::npos) << c.Got();
  EXPECT_NE(c.Got().find("\"dir\":\"rx\""), std::string::npos);

  // A long line is cut at 600 bytes; the 301st line pushes the oldest out.
  f.link->emitLine("tx", std::string(1000, 'x'));
  auto log = f.server->DevLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].text, std::string(600, 'x') + "…");
  EXPECT_EQ(log[1].dir, "tx");
  EXPECT_EQ(log[1].at,
            std::chrono::duration_cast<std::chrono::milliseconds>(f.clock.Now().time_since_epoch())
                .count());
  for (int i = 0; i < 299; ++i) f.link->emitLine("tx", "line " + std::to_string(i));
  log = f.server->DevLog();
  ASSERT_EQ(log.size(), 300u);
  EXPECT_EQ(log.front().text, std::string(600, 'x') + "…");
  EXPECT_EQ(log.back().text, "line 298");
}

TEST(Events, PadStatusKeysAndTrafficFromARealPadLink) {
  testutil::TempDir dev;
  testutil::FakePad pad(dev.path());
  Fixture::Options o{.engine = false};
  o.padPort = pad.Path();
  Fixture fx(o);
  fx.Start();
  RawConn c(fx.port);
  ASSERT_TRUE(c.Send(streamRequest()));
  ASSERT_TRUE(c.ReadUntil("event: hello"));
  fx.RunLink();
  ASSERT_TRUE(c.ReadUntil("event: device\ndata: {\"status\":\"connected\""));
  ASSERT_TRUE(c.ReadUntil("event: log"));
  ASSERT_TRUE(pad.SendKey(3, 1));
  ASSERT_TRUE(c.ReadUntil("event: key\ndata: {\"key\":3,\"state\":1}\n\n"));
}

// Services whose changes the test makes.
struct services : PluginHost, PluginManager {
  base::Listeners<> changed;  // the host's and the manager's listeners alike

  base::json::Value Sessions() const override {
    return base::json::Array{base::json::Record({{"id", "s1"}})};
  }
  std::map<std::string, std::string> Pipes() const override { return {{"qtl-macropad", "up"}}; }
  base::Subscription OnChange(std::function<void()> f) override { return changed.Add(f); }
  base::json::Value Installed() const override { return base::json::Array{}; }
  std::string Folder() const override { return "/plugins"; }
};

TEST(Events, EngineControllerPluginsAndMediaReachTheStream) {
  services svc;
  // The real controller over its own settings and a recording engine.
  testutil::TempDir ctlDir;
  auto ctlCfg = config::Open(ctlDir.File("data")).store;
  control::testing::FakeDisplay ctlEngine;
  control::Controller ctl({ctlCfg.get(), &ctlEngine});
  data::Store hubValues;
  media::Hub hub(hubValues);
  Fixture::Options o;
  o.extra.Hub = &hub;
  o.extra.Host = &svc;
  o.extra.Plugins = &svc;
  o.extra.Control = &ctl;
  Fixture f(o);
  f.Start();
  ASSERT_EQ(svc.changed.Size(), 2u);  // the host's and the manager's
  RawConn c(f.port);
  ASSERT_TRUE(c.Send(streamRequest()));
  ASSERT_TRUE(c.ReadUntil("event: hello"));

  ASSERT_TRUE(ctl.Do("next-screen"));
  ASSERT_TRUE(c.ReadUntil("event: action\ndata: {\"action\":\"next-screen\"}\n\n"));
  svc.changed.Call();
  ASSERT_TRUE(
      c.ReadUntil("event: plugins\ndata: {\"installed\":[],\"sessions\":[{\"id\":\"s1\"}],"
                  "\"pipes\":{\"qtl-macropad\":\"up\"},\"folder\":\"/plugins\"}\n\n"));
  media::Track t;
  t.Title = "A & B";
  t.State = "Playing";
  hub.Update("player", 1, nullptr, t);
  ASSERT_TRUE(
      c.ReadUntil("event: media\ndata: {\"playing\":true,\"active\":true,"
                  "\"title\":\"A \\u0026 B\""));

  // The engine's status goes through the throttle: a new scene goes out at once.
  display::Scene scene;
  scene.ID = "desk";
  scene.Name = "Desk";
  ASSERT_TRUE(f.scenes->Save(scene));
  ASSERT_TRUE(f.engine->ActivateScene("desk"));
  ASSERT_TRUE(c.ReadUntil("event: display\ndata: {"));
  ASSERT_TRUE(c.ReadUntil("\"desk\""));
}

TEST(Events, ValuePumpEveryQuarterSecond) {
  Fixture f({.engine = false});
  f.Start();
  RawConn c(f.port);
  ASSERT_TRUE(c.Send(streamRequest()));
  ASSERT_TRUE(c.ReadUntil("event: hello"));

  // Two writes within 250 ms make one event with the final value.
  f.values.SetMany("api", {{"custom.a", 1.0}});
  f.values.SetMany("api", {{"custom.a", 2.0}});
  // The stream task sleeps only for the values it owes.
  const auto valuesDue = [&] { return waitsAre(f.clock, {250ms}); };
  ASSERT_TRUE(valuesDue());
  f.clock.Advance(250ms);
  ASSERT_TRUE(c.ReadUntil("event: values\ndata: {\"custom.a\":2}\n\n"));
  EXPECT_EQ(countOf(c.Got(), "event: values"), 1u);

  // The same value again from the same source changes nothing: the next event is for b.
  uint64_t version = f.values.Version();
  f.values.SetMany("api", {{"custom.a", 2.0}});
  EXPECT_EQ(f.values.Version(), version);
  f.values.SetMany("api", {{"custom.b", "<x>"}});
  ASSERT_TRUE(valuesDue());
  f.clock.Advance(250ms);
  ASSERT_TRUE(c.ReadUntil("\"custom.b\":\"\\u003cx\\u003e\"}\n\n"));
  EXPECT_EQ(countOf(c.Got(), "event: values"), 2u);
}

// One store version is encoded once for every reader: the "values" event carries the state's
// values text byte for byte (with <, > and & escaped, as in every event), and the values that
// GET /api/values lists.
TEST(Events, ValuesEventIsTheStateValuesText) {
  Fixture f({.engine = false});
  f.Start();
  RawConn c(f.port);
  ASSERT_TRUE(c.Send(streamRequest()));
  ASSERT_TRUE(c.ReadUntil("event: hello"));

  f.values.SetMany("api", {{"custom.n", 2.5}, {"custom.t", "<b> & \"c\""}, {"custom.on", true}});
  f.values.SetMany("system", {{"cpu.load", 12.0}});
  const uint64_t version = f.values.Version();
  ASSERT_TRUE(waitsAre(f.clock, {250ms}));
  f.clock.Advance(250ms);
  ASSERT_TRUE(c.ReadUntil("\"cpu.load\":12"));

  const std::string state = f.Get("/api/state").body;
  const size_t from = state.find(",\"values\":");
  const size_t to = state.find(",\"settings\":", from);
  ASSERT_NE(to, std::string::npos) << state;
  const std::string text = state.substr(from + 10, to - from - 10);
  EXPECT_NE(text.find("\"<b> & \\\"c\\\"\""), std::string::npos) << text;
  std::string escaped;
  for (char ch : text) {
    if (ch == '<')
      escaped += "\\u003c";
    else if (ch == '>')
      escaped += "\\u003e";
    else if (ch == '&')
      escaped += "\\u0026";
    else
      escaped += ch;
  }
  const std::string frame = "event: values\ndata: " + escaped + "\n\n";
  EXPECT_TRUE(c.ReadUntil(frame)) << c.Got();

  auto rows = base::json::Parse(f.Get("/api/values").body);
  ASSERT_TRUE(rows && rows->IsArray());
  base::json::Object listed;
  for (const auto& row : rows->AsArray()) {
    listed.Append(row.Find("key")->AsString(), *row.Find("value"));
  }
  EXPECT_EQ(base::json::Encode(base::json::Value(std::move(listed))), escaped);
  EXPECT_EQ(f.values.Version(), version);
}

// A text whose parts were read after a request came answers that request: requests that waited
// behind one build share it, and none gets a text read before it came. Through the server, a
// poll after a change sees the change.
TEST(Events, AReplyIsSharedOnlyWithRequestsThatCameBeforeItsMaking) {
  encodedCache<int> cache;
  int made = 0;
  const auto make = [&] { return "\"" + std::to_string(++made) + "\""; };
  EXPECT_EQ(cache.Since(0), nullptr);        // nothing made yet
  const auto first = cache.Get(1, 3, make);  // read once requests 0, 1 and 2 had come
  for (uint64_t r : {0, 1, 2}) EXPECT_EQ(cache.Since(r), first) << r;
  EXPECT_EQ(cache.Since(3), nullptr);
  EXPECT_EQ(cache.Since(UINT64_MAX), nullptr);  // a request the server did not take
  EXPECT_EQ(cache.Get(1, 5, make), first);      // the same parts, read later
  EXPECT_EQ(cache.Since(4), first);
  const auto second = cache.Get(2, 6, make);
  EXPECT_EQ(*second, "\"2\"");
  EXPECT_EQ(cache.Since(5), second);

  Fixture f({.engine = false});
  for (double v : {1.0, 2.0}) {
    f.values.SetMany("api", {{"custom.n", v}});
    EXPECT_NE(f.Get("/api/state").body.find("\"custom.n\":" + std::to_string(int(v))),
              std::string::npos);
  }
}

// Publications of the throttle, for waiting on the timer's task.
struct Published {
  std::mutex m;
  std::condition_variable cv;
  std::vector<display::Status> got;

  void add(const display::Status& s) {
    {
      std::lock_guard lk(m);
      got.push_back(s);
    }
    cv.notify_all();
  }
  bool waitCount(size_t n) {
    std::unique_lock lk(m);
    return cv.wait_for(lk, 10s, [&] { return got.size() >= n; });
  }
  size_t size() {
    std::lock_guard lk(m);
    return got.size();
  }
};

display::Status report(int64_t frames, std::string notification = "") {
  display::Status s;
  s.Mode.Kind = "scene";
  s.Mode.SceneID = "desk";
  s.SceneName = "Desk";
  s.Frames = frames;
  s.Notification = std::move(notification);
  return s;
}

TEST(Throttle, ChangesAtOnceCountersAtMostOnceASecond) {
  base::FakeClock clock;
  base::CancelSource root;
  base::TaskGroup tasks;
  Published out;
  statusThrottle t(
      1s, [&](const display::Status& s) { out.add(s); }, clock, root.Ctx(), tasks);

  t.push(report(1));
  EXPECT_EQ(out.size(), 1u);
  clock.Advance(1s);  // a quiet second

  // The first goes out at once; the second, 200 ms later, 800 ms after that; a third arriving
  // before then replaces it.
  t.push(report(2));
  EXPECT_EQ(out.size(), 2u);
  clock.Advance(200ms);
  t.push(report(3));
  EXPECT_EQ(out.size(), 2u);
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(300ms);
  t.push(report(4));
  clock.Advance(499ms);
  EXPECT_EQ(out.size(), 2u);
  clock.Advance(1ms);
  ASSERT_TRUE(out.waitCount(3));
  EXPECT_EQ(out.got[2].Frames, 4);

  // A changed notification goes out at once, even 10 ms later, and drops what was held.
  t.push(report(5));
  EXPECT_EQ(out.size(), 3u);  // held: only 0 ms since the last one
  clock.Advance(10ms);
  t.push(report(6, "Hello"));
  EXPECT_EQ(out.size(), 4u);
  EXPECT_EQ(out.got[3].Notification, "Hello");
  clock.Advance(2s);
  root.Cancel();
  tasks.Wait();
  EXPECT_EQ(out.size(), 4u);
}

// With no stream open nothing is held and no timer task starts; the first report after a
// stream opens goes out at once.
TEST(Throttle, NoListenerNoTimer) {
  base::FakeClock clock;
  base::CancelSource root;
  base::TaskGroup tasks;
  Published out;
  std::atomic<bool> listening = false;
  statusThrottle t(
      1s, [&](const display::Status& s) { out.add(s); }, clock, root.Ctx(), tasks,
      [&] { return listening.load(); });

  t.push(report(1));
  t.push(report(2));
  EXPECT_EQ(clock.Sleepers(), 0u);
  listening = true;
  t.push(report(3));
  EXPECT_EQ(out.size(), 1u);
  clock.Advance(100ms);
  t.push(report(4));  // held for the rest of the second
  ASSERT_TRUE(clock.WaitForSleepers(1));
  listening = false;
  t.push(report(5));  // the stream closed: the held report is dropped with its timer
  clock.Advance(2s);
  root.Cancel();
  tasks.Wait();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out.got[0].Frames, 3);
}

TEST(Throttle, StatusKeyNamesTheScreenNotTheCounters) {
  display::Status a = report(1);
  display::Status b = report(99);
  b.Bytes = 1234;
  b.LastFrameAt = 42;
  EXPECT_EQ(statusKey(a), statusKey(b));
  EXPECT_EQ(statusKey(a), "scene|desk||Desk||||false|0|");
  b.PadDrops = {1, 2};
  EXPECT_NE(statusKey(a), statusKey(b));
  b = a;
  b.NowPlaying = true;
  EXPECT_NE(statusKey(a), statusKey(b));
  // The set-up landing is told at once; a later set-up of the same screen is only a counter.
  b = a;
  b.SetUpAt = 42;
  EXPECT_NE(statusKey(a), statusKey(b));
  display::Status c = b;
  c.SetUpAt = 43;
  EXPECT_EQ(statusKey(b), statusKey(c));
}

}  // namespace
}  // namespace vantorel::api
