#include "plugins/host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>

#include "base/base64.h"
#include "base/file.h"
#include "base/heap.h"
#include "base/pace.h"
#include "base/ticker.h"
#include "media/hub.h"
#include "plugins/testing/fakes.h"
#include "plugins/testing/runtime_dir.h"
#include "proto/frames.h"
#include "testutil/at_end.h"
#include "testutil/eventually.h"
#include "testutil/log_lines.h"
#include "testutil/resident.h"

namespace vantorel::plugins {
namespace {

using testing::Client;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The address space the process has mapped now (VmSize).
uint64_t addressSpace() {
  auto status = base::ReadFile("/proc/self/status", 1 << 20);
  if (!status) return 0;
  const size_t at = status->find("VmSize:");
  return at == std::string::npos ? 0 : std::stoull(status->substr(at + 7)) * 1024;
}
using ::testing::ElementsAre;

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Extras extras;
    extras.Action = [this](const std::string& a) -> base::Status {
      actions_.push_back(a);
      if (a == "bad") return base::Fail("unknown action \"bad\"");
      return base::Ok();
    };
    extras.AIStatus = [this](const std::string& a, const std::string& s, const std::string& d,
                             const std::string& p) {
      actions_.push_back("ai " + a + "|" + s + "|" + d + "|" + p);
    };
    host_ = std::make_unique<Host>(
        "1.0.2", store_, &hub_, [] { return device::Info{}; }, &engine_, [this] { return scenes_; },
        std::move(extras), clock_);
    host_->Start(root_.Ctx());
  }
  void TearDown() override {
    root_.Cancel();
    host_.reset();
  }
  SessionInfo only() {
    auto s = host_->Sessions();
    return s.size() == 1 ? s[0] : SessionInfo{};
  }

  testing::RuntimeDir rt_;
  base::FakeClock clock_;
  data::Store store_{clock_};
  testing::FakeEngine engine_;
  testing::FakeHub hub_;
  std::vector<display::Scene> scenes_;
  std::vector<std::string> actions_;
  base::CancelSource root_;
  std::unique_ptr<Host> host_;
};

TEST_F(HostTest, HelloVariants) {
  struct Row {
    std::string hello;
    std::string app, version, role, ns;
    bool fetch = false;  // a media plug-in is asked for its track at once
  };
  const Row rows[] = {
      {"{}", "UnknownPlugin", "0.0.0", "unknown", "unknownplugin"},
      {"not json", "UnknownPlugin", "0.0.0", "unknown", "unknownplugin"},
      {R"({"app":"Coffee Counter","appVersion":"2.1"})", "Coffee Counter", "2.1", "unknown",
       "coffee_counter"},
      {R"({"app":"TolvaquinMusicPlugin"})", "TolvaquinMusicPlugin", "0.0.0", "media",
       "tolvaquinmusicplugin", true},
      {R"({"app":"TolvaquinHardwareMonitor","capabilities":["media"]})", "TolvaquinHardwareMonitor",
       "0.0.0", "hardware", "tolvaquinhardwaremonitor"},
      {R"({"app":"x","capabilities":["vantorel.events"]})", "x", "0.0.0", "studio", "x"},
      {R"({"app":"x","capabilities":["media","vantorel.values"]})", "x", "0.0.0", "media", "x",
       true},
      {R"({"app":"x","namespace":"My.Space"})", "x", "0.0.0", "unknown", "My.Space"},
      {R"({"app":"--!!--"})", "--!!--", "0.0.0", "unknown", ""},
      {R"({"app":"__A b__","protocolMin":1,"protocolMax":9})", "__A b__", "0.0.0", "unknown",
       "a_b"},
      // Names lose their controls, as all outside text does.
      {R"({"app":"Ev\u001b[31mil\u0085","appVersion":"2\u0007.1","namespace":"n\u0000s"})",
       "Ev[31mil", "2.1", "unknown", "ns"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.hello);
    auto c = Client::Dial();
    const std::string reply = c.Hello(r.hello);
    auto info = only();
    EXPECT_EQ(reply, R"({"acceptedProtocol":1,"capabilities":["macros","hid","screen","media",)"
                     R"("vantorel.values","vantorel.scenes","vantorel.notify","vantorel.events"],)"
                     R"("host":"Vantorel Studio","hostVersion":"1.0.2","namespace":")" +
                         r.ns +
                         R"(","server":"TolvaquinService","serverVersion":"1.9.0","sessionId":")" +
                         info.ID + R"(","status":"ok"})");
    EXPECT_EQ(info.App, r.app);
    EXPECT_EQ(info.Version, r.version);
    EXPECT_EQ(info.Role, r.role);
    EXPECT_EQ(info.ID.size(), 8u);
    EXPECT_EQ(info.Pipe, "vantorel-studio");
    EXPECT_EQ(info.PID, ::getpid());
    if (r.fetch) {
      auto req = base::json::Parse(c.Next(proto::kRequest));
      ASSERT_TRUE(req);
      EXPECT_EQ(base::json::Encode(*req),
                R"({"command":"media.get_current_track","id":1,"parameters":{}})");
    }
    c.Close();
    ASSERT_TRUE(testutil::Eventually([&] { return host_->Sessions().empty(); }));
  }
}

TEST_F(HostTest, RefusedHelloAndASecondHello) {
  auto c = Client::Dial();
  EXPECT_EQ(c.Hello(R"({"app":"old","protocolMin":2})"),
            R"({"reason":"Protocol version mismatch","status":"error","supported":[1]})");
  EXPECT_FALSE(c.Read());
  ASSERT_TRUE(testutil::Eventually([&] { return host_->Sessions().empty(); }));

  auto d = Client::Dial();
  (void)d.Hello(R"({"app":"One","appVersion":"1","pid":4242})");
  (void)d.Hello(R"({"app":"Two","capabilities":["vantorel"]})");
  auto info = only();
  EXPECT_EQ(info.App, "Two");
  EXPECT_EQ(info.Version, "0.0.0");
  EXPECT_EQ(info.Role, "studio");
  EXPECT_EQ(info.PID, 4242);  // a later HELLO without pid keeps it
  EXPECT_THAT(info.Caps, ElementsAre("vantorel"));
  // Other frame types are read and ignored; the session stays.
  d.Send(5, "whatever");
  d.Send(proto::kError, "broken sensor");
  d.Sync();
  EXPECT_EQ(host_->Sessions().size(), 1u);
  auto log = host_->ActivityLog();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 3].Text, "connected v1 (unknown)");
  EXPECT_EQ(log.back().App, "Two");
  EXPECT_EQ(log.back().Text, "error: broken sensor");
}

TEST_F(HostTest, Requests) {
  scenes_ = {};
  store_.SetMany("sys", {{"cpu.load", Value(12.5)}, {"net.up", Value("1 MB")}});
  auto c = Client::Dial();
  (void)c.Hello(R"({"app":"Coffee","namespace":"coffee"})");
  struct Row {
    std::string command, params, answer, call;
  };
  const Row rows[] = {
      {"action", R"({"action":"nav-next"})", R"({"id":7,"result":{},"status":"ok"})", ""},
      {"action", R"({"action":"bad"})",
       R"({"error":"unknown action \"bad\"","id":7,"status":"error"})", ""},
      {"ai.status", R"({"state":"busy","detail":"d"})", R"({"id":7,"result":{},"status":"ok"})",
       ""},
      {"screens.next", "{}", R"({"error":"not available","id":7,"status":"error"})", ""},
      {"screens.previous", "[1]", R"({"error":"not available","id":7,"status":"error"})", ""},
      {"leds.flash", R"({"color":"#FF0000"})", R"({"id":7,"result":{},"status":"ok"})",
       "FlashKeys #FF0000 3"},
      {"leds.pulse", R"({"color":"red"})", R"({"id":7,"result":{},"status":"ok"})",
       "PulseKeys red 10000000000"},
      {"leds.pulse", R"({"color":"red","seconds":1.5})", R"({"id":7,"result":{},"status":"ok"})",
       "PulseKeys red 1500000000"},
      {"leds.sweep", R"({"color":7})", R"({"id":7,"result":{},"status":"ok"})", "SweepKeys "},
      {"leds.stop", "{}", R"({"id":7,"result":{},"status":"ok"})", "PulseKeys  0"},
      {"values.set", R"({"values":{"cups":3,"custom.x":true,"coffee.y":"z"}})",
       R"({"id":7,"result":{"set":3},"status":"ok"})", ""},
      {"values.get", R"({"keys":["coffee.cups","missing"]})",
       R"({"id":7,"result":{"coffee.cups":3},"status":"ok"})", ""},
      {"scenes.list", "{}", R"({"id":7,"result":null,"status":"ok"})", ""},
      {"display.send", R"({"display":{"text":"hi"}})", R"({"id":7,"result":{},"status":"ok"})",
       R"(External Coffee {"text":"hi"})"},
      {"display.send", R"({"display":[1]})",
       R"({"error":"display JSON is array, not an object","id":7,"status":"error"})", ""},
      {"display.card", R"({"title":"T","seconds":3})", R"({"id":7,"result":{},"status":"ok"})",
       R"(ShowCard {"app":"Coffee","title":"T","body":"","seconds":3})"},
      {"display.mode", R"({"mode":"idle"})", R"({"id":7,"result":{},"status":"ok"})",
       "SetMode idle"},
      {"display.notify", R"({"text":"","seconds":2,"fullscreen":true})",
       R"({"id":7,"result":{},"status":"ok"})", "Notify |||2|full"},
      {"display.status", "{}", R"({"id":7,"result":{"mode":"idle"},"status":"ok"})", ""},
      {"scene.activate", R"({"id":"clock"})", R"({"id":7,"result":{},"status":"ok"})",
       "ActivateScene clock"},
      {"media.command", R"({"command":"next"})",
       R"({"error":"no media player is reporting right now","id":7,"status":"error"})", ""},
      {"media.current", "{}",
       R"({"id":7,"result":{"playing":false,"provider":"","track":{"title":"","artist":"",)"
       R"("album":"","source":"","state":"Stopped","position":0,"duration":0}},"status":"ok"})",
       ""},
      {"Values.Get", "{}", R"({"error":"unknown command \"Values.Get\"","id":7,"status":"error"})",
       ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.command + " " + r.params);
    const size_t before = engine_.Calls().size();
    EXPECT_EQ(c.Request(r.command, r.params), r.answer);
    auto calls = engine_.Calls();
    EXPECT_EQ(calls.size() > before ? calls.back() : "", r.call);
    // Publishing is not reading: only "values.get" tells the network sampler someone reads.
    if (r.command == "values.set") {
      EXPECT_GE(host_->SinceValuesRead(), std::chrono::minutes(1));
    }
  }
  EXPECT_EQ(host_->SinceValuesRead(), base::Duration(0));
  EXPECT_THAT(actions_, ElementsAre("nav-next", "bad", "ai Coffee|busy|d|"));
  auto snap = store_.Snapshot();
  EXPECT_EQ(snap.at("coffee.cups").source, "plugin:" + only().ID);
  EXPECT_EQ(snap.count("custom.x"), 1u);
  EXPECT_EQ(snap.count("coffee.y"), 1u);

  // Requests that do not parse, lack a command, or pass a bound of the parser: those are
  // refused as a whole, in the parser's words.
  const std::string deep = R"({"id":4,"command":"values.get","parameters":{"pad":)" +
                           std::string(300, '[') + std::string(300, ']') + "}}";
  const std::string depth = base::json::Parse(deep).error().What();
  EXPECT_NE(depth.find("exceeded max depth"), std::string::npos);
  struct Refused {
    std::string frame, answer, activity;
  };
  const Refused refused[] = {
      {"{nope", R"({"error":"Missing id or command","id":0,"status":"error"})", ""},
      {R"({"id":3})", R"({"error":"Missing id or command","id":3,"status":"error"})", ""},
      {R"({"id":3,"command":5})", R"({"error":"Missing id or command","id":0,"status":"error"})",
       ""},
      {deep, R"({"error":")" + depth + R"(","id":0,"status":"error"})",
       "request refused: " + depth},
      // An answer quotes a few hundred bytes of what a plug-in sent, not all of it.
      {R"({"id":6,"command":")" + std::string(1 << 20, 'c') + R"("})",
       R"({"error":"unknown command \")" + std::string(Host::kMaxName, 'c') +
           "\\\"\u2026"
           R"(","id":6,"status":"error"})",
       ""},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.frame.substr(0, 40));
    const size_t lines = host_->ActivityLog().size();
    c.Send(proto::kRequest, r.frame);
    EXPECT_EQ(c.Next(proto::kResponse), r.answer);
    const auto log = host_->ActivityLog();
    EXPECT_EQ(log.size() > lines ? log.back().Text : "", r.activity);
  }

  // The scene list, and a failing engine.
  scenes_.push_back(display::Scene{});
  scenes_.back().ID = "a";
  scenes_.back().Name = "Alpha";
  EXPECT_EQ(c.Request("scenes.list"),
            R"({"id":7,"result":[{"id":"a","name":"Alpha"}],"status":"ok"})");
  engine_.Fail("unknown mode \"x\"");
  EXPECT_EQ(c.Request("display.mode", R"({"mode":"x"})"),
            R"({"error":"unknown mode \"x\"","id":7,"status":"error"})");
  EXPECT_EQ(only().Role, "studio");
}

// A plug-in's values share the store's bounds with the API's: a batch past them writes
// nothing; a request answers the limit, an event leaves it in the activity log.
TEST_F(HostTest, ValuesFromAPlugInAreBounded) {
  auto c = Client::Dial();
  (void)c.Hello(R"({"app":"Coffee","namespace":"coffee"})");
  auto many = [](size_t n) {
    std::string o = "{";
    for (size_t i = 0; i < n; ++i) o += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
    return o + "}";
  };
  std::string list = "[0";
  while (list.size() < data::Store::kMaxValue) list += ",0";
  const std::string longKey = "coffee." + std::string(33, 'a') + "…";
  struct Row {
    const char* name;
    std::string values;
    std::string error;  // empty: written
  };
  const Row rows[] = {
      {"a key of 256 bytes", "{\"" + std::string(249, 'a') + "\":1}", ""},
      {"a key of 257 bytes", "{\"" + std::string(250, 'a') + "\":1}",
       "the key " + longKey + " is over 256 bytes"},
      {"a list over 64 KiB", "{\"l\":" + list + "]}", "the value coffee.l is over 64 KiB"},
      {"as many as the store holds", many(1000), ""},
      {"one more", many(1001),
       "the store holds at most 1000 values from the API, plug-ins and web sources"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    store_.DeletePrefix("");
    EXPECT_EQ(c.Request("values.set", "{\"values\":" + r.values + "}"),
              r.error.empty() ? R"({"id":7,"result":{"set":)" +
                                    std::to_string(base::json::Parse(r.values)->AsObject().size()) +
                                    R"(},"status":"ok"})"
                              : R"({"error":")" + r.error + R"(","id":7,"status":"error"})");
    EXPECT_EQ(store_.Keys().empty(), !r.error.empty());
    store_.DeletePrefix("");
    c.Send(proto::kEvent, R"({"event":"vantorel.values","values":)" + r.values + "}");
    c.Sync();
    EXPECT_EQ(store_.Keys().empty(), !r.error.empty());
    if (!r.error.empty()) {
      EXPECT_EQ(host_->ActivityLog().back().Text, "values: " + r.error);
    }
  }
}

TEST_F(HostTest, RequestTakesStudioRoleOnlyFromUnknown) {
  auto a = Client::Dial();
  a.Sync();  // no HELLO at all
  EXPECT_EQ(only().Role, "studio");
  EXPECT_EQ(only().App, "UnknownPlugin");
  a.Close();
  ASSERT_TRUE(testutil::Eventually([&] { return host_->Sessions().empty(); }));
  auto m = Client::Dial();
  (void)m.Hello(R"({"app":"TolvaquinMusicPlugin"})");
  (void)m.Next(proto::kRequest);
  m.Sync();
  EXPECT_EQ(only().Role, "media");
}

TEST_F(HostTest, DisconnectRemovesValuesOnlyWithANamespace) {
  auto a = Client::Dial();
  (void)a.Hello(R"({"app":"Coffee","namespace":"coffee"})");
  a.Send(proto::kEvent, R"({"event":"vantorel.values","values":{"cups":2,"custom.total":9}})");
  auto b = Client::Dial();
  (void)b.Hello(R"({"app":"!!!"})");
  b.Send(proto::kEvent, R"({"event":"vantorel.values","values":{"k":1}})");
  auto hw = Client::Dial();
  hw.Send(
      proto::kEvent,
      R"({"cmd":1230,"event":"pc","cpu":{"temp":55,"consume":0,"tjMax":0},"board":{"temp":30,"rpm":0},"storage":{"temp":41}})");
  a.Sync();
  b.Sync();
  hw.Sync();
  auto snap = store_.Snapshot();
  EXPECT_EQ(snap.at("coffee.cups").value, Value(2.0));
  EXPECT_EQ(snap.count("custom.total"), 1u);
  EXPECT_EQ(snap.count(".k"), 1u);  // no namespace: a bare dot
  for (std::string k :
       {"hwmon.last", "cpu.temp", "cpu.tjmax", "board.temp", "board.rpm", "disk.temp"}) {
    EXPECT_EQ(snap.count(k), 1u) << k;
    EXPECT_EQ(snap.at(k).source, "hwmon");
  }
  for (std::string k : {"cpu.power", "cpu.core_temp", "gpu.temp", "gpu.fan_rpm"}) {
    EXPECT_EQ(snap.count(k), 0u) << k;
  }
  EXPECT_EQ(engine_.Calls().back().rfind("HardwarePayload {\"cmd\":1230", 0), 0u);
  a.Close();
  b.Close();
  hw.Close();
  ASSERT_TRUE(testutil::Eventually([&] { return host_->Sessions().empty(); }));
  snap = store_.Snapshot();
  EXPECT_EQ(snap.count("coffee.cups"), 0u);
  EXPECT_EQ(snap.count("custom.total"), 0u);
  EXPECT_EQ(snap.count(".k"), 1u);
  EXPECT_EQ(snap.count("cpu.temp"), 1u);
  auto log = host_->ActivityLog();
  EXPECT_EQ(log.back().Text, "disconnected");
}

TEST_F(HostTest, EventsReachTheirPlaces) {
  auto c = Client::Dial();
  (void)c.Hello(R"({"app":"Screen"})");
  const std::string id = only().ID;
  const std::string png = base::EncodeBase64("PNGDATA");
  struct Row {
    std::string event;
    std::string call;  // the engine's last call afterwards ("" none)
    std::string hub;   // the hub's last entry afterwards ("" none)
  };
  const Row rows[] = {
      {R"({"event":"vantorel.notify","text":"Hi","seconds":8,"bg":"#14532D","fg":"#ECFDF5"})",
       "Notify Hi|#ECFDF5|#14532D|8|cell", ""},
      {R"({"event":"vantorel.notify","text":""})", "", ""},
      {R"({"event":"vantorel.scene","id":"timer"})", "ActivateScene timer", ""},
      {R"({"event":"vantorel.display","display":{"text":"x"}})", R"(External Screen {"text":"x"})",
       ""},
      {R"({"x":1,"y":2})", R"(External Screen {"x":1,"y":2})", ""},
      {R"({"x":1})", "", ""},
      {R"({"event":"media.track","state":"playing"})", "", "Remove plugin:" + id},
      {R"({"event":"media.track","track":{"title":"","state":"stopped"}})", "",
       "Remove plugin:" + id},
      {R"({"event":"media.track","track":{"title":"Song","state":"stopped"}})", "",
       "Update plugin:" + id + " 2 Song stopped art=0"},
      {R"({"event":"media.x","state":"Paused","track":{"title":"S","artworkBase64":"@@"}})", "",
       "Update plugin:" + id + " 2 S Paused art=0"},
      {R"({"event":"media.x","track":{"title":"S","state":"play","artworkBase64":")" + png +
           R"("}})",
       "", "Update plugin:" + id + " 2 S play art=7"},
      {R"({"event":"media.x","track":{"title":"S","duration":"long"}})", "", "Remove plugin:" + id},
      {R"({"event":"media.x","track":{"title":7}})", "", "Remove plugin:" + id},
      // A PC record larger than the pad takes in one frame is not handed on.
      {R"({"cmd":1230,"pad":")" + std::string(proto::kPcsMax, 'p') + R"("})", "", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.event);
    const size_t calls = engine_.Calls().size();
    const size_t hubs = hub_.Log().size();
    c.Send(proto::kEvent, r.event);
    c.Sync();
    auto ec = engine_.Calls();
    EXPECT_EQ(ec.size() > calls ? ec.back() : "", r.call);
    auto hl = hub_.Log();
    EXPECT_EQ(hl.size() > hubs ? hl.back() : "", r.hub);
  }
  auto info = only();
  EXPECT_EQ(info.Events, static_cast<int64_t>(std::size(rows)));
  EXPECT_EQ(info.LastEvent,
            std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now().time_since_epoch())
                .count());
  // A raw screen that fails keeps its error; the display event only logs it.
  c.Send(proto::kEvent, R"({"image":"../x.png","image_b64":"AAAA"})");
  c.Send(proto::kEvent, R"({"event":"vantorel.display","display":{"image_b64":"%"}})");
  c.Sync();
  EXPECT_EQ(only().LastError, "image name \"../x.png\" is not allowed");
  auto log = host_->ActivityLog();
  EXPECT_EQ(log[log.size() - 2].Text, "display: image name \"../x.png\" is not allowed");
  EXPECT_EQ(log.back().Text,
            "display: image_b64 is not valid base64: illegal base64 data at input byte 0");
  // A bare screen from a plug-in that has no role yet makes it a display plug-in.
  auto ui = Client::Dial();
  ui.Send(proto::kEvent, R"({"x":1,"y":2})");
  ASSERT_TRUE(testutil::Eventually([&] {
    for (const auto& s : host_->Sessions()) {
      if (s.Role == "customised-ui") return true;
    }
    return false;
  }));
}

TEST_F(HostTest, ForwardDisplayTakesPicturesOut) {
  const std::string a = base::EncodeBase64("A");
  const std::string pad(2048 - std::string(R"({"text":""})").size(), 'x');
  struct Row {
    std::string in, want;
  };
  const Row rows[] = {
      {R"({"image_b64":")" + a + R"("})", R"(External api {"image":"bg.png"} bg.png=A)"},
      {R"({"image":" pic.png ","image_b64":" )" + a + R"( "})",
       R"(External api {"image":"pic.png"} pic.png=A)"},
      {R"({"image":"../x.png"})", R"(External api {})"},
      {R"({"image":"ok.png","widgets":[1,{"image":"w.png","image_b64":")" + a +
           R"("},{"image":"bad name.png"}],"set":[{"image_b64":")" + a +
           R"("}],"other":[{"image_b64":"zz"}]})",
       R"(External api {"image":"ok.png","other":[{"image_b64":"zz"}],"set":[{"image":"bg.png"}],"widgets":[1,{"image":"w.png"},{}]} bg.png=A w.png=A)"},
      {R"({"image":"a..b.png","image_b64":")" + a + R"("})",
       "image name \"a..b.png\" is not allowed"},
      {R"({"image_b64":"QQ="})",
       "image_b64 is not valid base64: illegal base64 data at input byte 3"},
      {"{", "unexpected end of JSON input"},
      {R"({"text":")" + pad + R"("})", "External api {\"text\":\"" + pad + "\"}"},
      {R"({"text":")" + pad + R"(x"})",
       "display JSON is 2049 bytes after removing images; the pad accepts 2048"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in.substr(0, 120));
    const size_t before = engine_.Calls().size();
    auto st = host_->ForwardDisplay("api", r.in);
    if (st) {
      auto calls = engine_.Calls();
      ASSERT_GT(calls.size(), before);
      EXPECT_EQ(calls.back(), r.want);
    } else {
      EXPECT_EQ(engine_.Calls().size(), before);
      EXPECT_THAT(st.error().What(), ::testing::StartsWith(r.want));
    }
  }
}

TEST_F(HostTest, BroadcastsOnlyToSubscribersInOrder) {
  auto events = Client::Dial();
  (void)events.Hello(R"({"app":"E","capabilities":["vantorel.events"]})");
  auto all = Client::Dial();
  (void)all.Hello(R"({"app":"A","capabilities":["vantorel"]})");
  auto values = Client::Dial();
  (void)values.Hello(R"({"app":"V","capabilities":["vantorel.values","vantorel.events.x"]})");
  auto none = Client::Dial();  // no HELLO: no capabilities
  none.Sync();
  for (int i = 0; i < 200; ++i) {
    host_->Broadcast("pad.key", base::json::Map({{"key", Value(i)}, {"state", Value(1)}}));
  }
  host_->Broadcast("pad.action");
  for (auto* c : {&events, &all}) {
    for (int i = 0; i < 200; ++i) {
      ASSERT_EQ(c->Next(proto::kEvent),
                R"({"event":"pad.key","key":)" + std::to_string(i) + R"(,"state":1})");
    }
    EXPECT_EQ(c->Next(proto::kEvent), R"({"event":"pad.action"})");
  }
  // Nothing came before the answer to a request sent after the broadcasts.
  for (auto* c : {&values, &none}) {
    c->Send(proto::kRequest, R"({"id":1,"command":"leds.stop"})");
    auto f = c->Read();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->type, proto::kResponse);
  }
}

TEST_F(HostTest, APeerThatNeverReadsIsDropped) {
  auto slow = Client::Dial();
  (void)slow.Hello(R"({"app":"Slow","capabilities":["vantorel.events"]})");
  auto fast = Client::Dial();
  (void)fast.Hello(R"({"app":"Fast","capabilities":["vantorel.events"]})");
  const std::string blob(16 * 1024, 'b');
  constexpr int kTotal = 1500;
  std::atomic<int> got{0};
  std::thread reader([&] {
    for (int i = 0; i < kTotal; ++i) {
      if (fast.Next(proto::kEvent).empty()) break;
      ++got;
    }
  });
  // More than the socket buffers and the queue hold: the one that never reads goes; the one
  // that keeps up stays.
  for (int i = 0; i < kTotal; ++i) {
    host_->Broadcast("blob", base::json::Map({{"data", Value(blob)}}));
    if (i % 100 == 99) {
      ASSERT_TRUE(testutil::Eventually([&] { return got.load() > i - 50; }));
    }
  }
  reader.join();
  EXPECT_EQ(got.load(), kTotal);
  ASSERT_TRUE(testutil::Eventually([&] {
    auto s = host_->Sessions();
    return s.size() == 1 && s[0].App == "Fast";
  }));
}

// 64 plug-ins each send a large frame at once, of zeros or one long string: they are read as
// they come within the frame budget (two of them past it at a time), so the host holds about
// that budget, two frames and the trees parsed from them, not 64 frames (64 × 2 MiB read here,
// about twice that parsed; the program's 32 MiB frames against 64 MiB go the same way). Each is
// answered in turn, and a new plug-in that comes meanwhile gets in and is answered.
TEST_F(HostTest, LargeFramesAtOnceShareOneBudget) {
  // The allocator as the program sets it: large blocks are mapped on their own and given back
  // whole, instead of each thread's arena keeping the last frame it read.
  base::TuneHeap();
  constexpr size_t kMiB = 1u << 20;
  constexpr size_t kFrame = 2 * kMiB;
  host_->frames().setLimit(2 * kFrame);
  const std::string head = R"({"id":5,"command":"values.get","parameters":{"keys":["-"],"pad":)";
  const size_t fill = kFrame - head.size() - 4;
  std::string zeros = head + "[0";
  zeros.reserve(kFrame);
  while (zeros.size() + 2 <= head.size() + 1 + fill) zeros += ",0";
  zeros += "]}}";
  const std::string text = head + '"' + std::string(fill, 'a') + "\"}}";
  ASSERT_LE(zeros.size(), kFrame);
  ASSERT_EQ(text.size(), kFrame);
  struct Row {
    const char* name;
    const std::string& frame;
    std::string answer;
  };
  const Row rows[] = {
      {"zeros", zeros,
       R"({"error":"the JSON holds more than 100000 values","id":0,"status":"error"})"},
      {"one string", text, R"({"id":5,"result":{},"status":"ok"})"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const bool peaks = testutil::resetPeak();
    const size_t before = testutil::resident().now;
    std::vector<std::string> answers(Host::kMaxSessions);
    // All are connected before any sends, so none has gone before the last is in.
    std::promise<void> ready;
    std::shared_future<void> go = ready.get_future().share();
    std::vector<std::jthread> plugins;
    for (size_t i = 0; i < Host::kMaxSessions; ++i) {
      plugins.emplace_back([&, i, go] {
        auto c = Client::Dial();
        go.wait();
        c.SendUncopied(proto::kRequest, r.frame);
        answers[i] = c.Next(proto::kResponse);
        c.Close();
      });
    }
    const bool in =
        testutil::Eventually([&] { return host_->Sessions().size() == Host::kMaxSessions; });
    ready.set_value();
    ASSERT_TRUE(in);
    // The 65th is refused at accept until one of them has its answer and goes; then its small
    // request passes the large frames still waiting. How soon is for bench/http_hostile's
    // frames case to tell; the bound here only ends a wait that would go on for ever.
    std::string small;
    while (small.empty() || small[0] != '{') {
      ASSERT_TRUE(testutil::Eventually(
          [&] { return host_->Sessions().size() < Host::kMaxSessions; }, std::chrono::minutes(5)));
      auto c = Client::Dial();
      c.SendRaw(proto::QtlvEncode(
          proto::kRequest, R"({"id":9,"command":"values.get","parameters":{"keys":["-"]}})"));
      small = c.Next(proto::kResponse);
    }
    EXPECT_EQ(small, R"({"id":9,"result":{},"status":"ok"})");
    for (auto& p : plugins) p.join();
    for (const auto& a : answers) EXPECT_EQ(a, r.answer);
    if (peaks) {
      // Half of what the frames alone would take if each were held whole.
      EXPECT_LT(testutil::resident().peak, before + Host::kMaxSessions * kFrame / 2)
          << "peak " << testutil::resident().peak / kMiB << " MiB from " << before / kMiB;
    }
    ASSERT_TRUE(testutil::Eventually([&] { return host_->Sessions().empty(); }));
    EXPECT_EQ(host_->frames().held(), 0u);
  }
}

// A large frame keeps its room in the budget only while it comes: one that stops is
// disconnected at the watch's first look after its start time (woken when the frame started,
// not at its next media poll) and gives its room back; another plug-in's large frame that
// comes whole is read and answered meanwhile.
TEST_F(HostTest, ALargeFrameThatStopsComingLosesItsRoom) {
  testutil::LogLines logs;
  auto slow = Client::Dial();
  (void)slow.Hello(R"({"app":"Slow"})");
  constexpr uint32_t kLen = 1 << 20;
  std::string head = proto::QtlvEncode(proto::kRequest, "").substr(0, 8);
  for (int i = 0; i < 4; ++i) head.push_back(static_cast<char>(kLen >> (8 * i) & 0xFF));
  slow.SendRaw(head + R"({"id":1,)");
  // It holds its start, not its length.
  ASSERT_TRUE(
      testutil::EventuallyCount([&] { return host_->frames().held(); }, frameBudget::kAhead));

  auto fast = Client::Dial();
  (void)fast.Hello(R"({"app":"Fast"})");
  EXPECT_EQ(fast.Request("values.get", R"({"keys":["-"],"pad":")" + std::string(kLen, 'a') + "\"}"),
            R"({"id":7,"result":{},"status":"ok"})");

  // The watch asleep on the host's clock until the slow frame's start time is over, then a
  // moment past it.
  ASSERT_TRUE(testutil::Eventually([&] {
    return clock_.Waits() == std::vector<base::Duration>{base::kPaceStart};
  })) << clock_.Waits().size();
  clock_.Advance(base::kPaceStart + std::chrono::milliseconds(1));
  EXPECT_FALSE(slow.Read());
  ASSERT_TRUE(testutil::EventuallyCount([&] { return host_->frames().held(); }, 0));
  EXPECT_EQ(logs.With("plugins: Slow: the frame came too slowly").size(), 1u);
  EXPECT_EQ(fast.Request("leds.stop"), R"({"id":7,"result":{},"status":"ok"})");
}

// Sends all of b on a socket, as a plug-in's writes do.
base::Result<size_t> sendAll(int fd, std::string_view b) {
  for (size_t at = 0; at < b.size();) {
    const ssize_t k = ::send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
    if (k <= 0) return base::Fail("send failed");
    at += size_t(k);
  }
  return b.size();
}

// A plug-in on a socket of its own, which tells when the host has read every byte it sent.
class rawConn final : public Conn {
 public:
  static std::shared_ptr<rawConn> Dial() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = PipePath(kOwnPipe);
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      throw std::runtime_error("cannot connect to " + path);
    }
    return std::make_shared<rawConn>(fd);
  }
  explicit rawConn(int fd) : fd_(fd) {}
  ~rawConn() override { ::close(fd_); }
  base::Status Close() override {
    ::shutdown(fd_, SHUT_RDWR);
    return base::Ok();
  }
  int64_t PID() const override { return 0; }
  base::Result<size_t> Read(char* buf, size_t n) override {
    const ssize_t k = ::recv(fd_, buf, n, 0);
    if (k < 0) return base::Fail("recv failed");
    return size_t(k);
  }
  base::Result<size_t> Write(std::string_view b) override { return sendAll(fd_, b); }
  bool Drained() const {
    int queued = 0;
    return ::ioctl(fd_, SIOCOUTQ, &queued) == 0 && queued == 0;
  }
  // The host closed its end (nothing it sent is left unread).
  bool Ended() const {
    char c;
    return ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }

 private:
  const int fd_;
};

// Two plug-ins send 32 MiB frames just over the pace floor: they hold of the frame budget what
// they sent, not what they declared, so a third plug-in's 200 KiB request is answered while
// they go on, before 3 s pass on the host's clock; and they are served to their end.
TEST_F(HostTest, FramesAtThePaceFloorLeaveRoomForOthers) {
  testutil::LogLines logs;
  const std::string head = R"({"id":5,"command":"values.get","parameters":{"keys":["-"],"pad":")";
  const std::string frame = proto::QtlvEncode(
      proto::kRequest, head + std::string(proto::kQtlvMaxPayload - head.size() - 3, 'a') + "\"}}");
  ASSERT_EQ(frame.size(), proto::kQtlvHeaderSize + proto::kQtlvMaxPayload);
  const std::string_view bytes(frame);
  std::vector<std::shared_ptr<rawConn>> conns;
  std::vector<Client> slow;
  for (int i = 0; i < 2; ++i) {
    conns.push_back(rawConn::Dial());
    slow.emplace_back(conns.back());
  }
  size_t sent = proto::kQtlvHeaderSize + base::kPaceStartBytes;
  for (auto& c : slow) c.SendRaw(bytes.substr(0, sent));
  // Each second on the host's clock, once the host has read all they sent.
  constexpr size_t kStep = 136 * 1024;
  const auto second = [&] {
    for (auto& c : slow) c.SendRaw(bytes.substr(sent, kStep));
    sent += kStep;
    for (auto& c : conns) {
      ASSERT_TRUE(testutil::Eventually([&] { return c->Drained(); }));
    }
    clock_.Advance(std::chrono::seconds(1));
  };
  second();
  auto third = std::async(std::launch::async, [] {
    auto c = Client::Dial();
    return c.Request("values.get",
                     R"({"keys":["-"],"pad":")" + std::string(200 * 1024, 'b') + "\"}");
  });
  second();
  second();
  if (third.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    host_->Stop();
    FAIL() << "the third plug-in's request waits behind the slow frames";
  }
  EXPECT_EQ(third.get(), R"({"id":7,"result":{},"status":"ok"})");
  EXPECT_LT(host_->frames().held(), 4u << 20);
  for (auto& c : slow) c.SendRaw(bytes.substr(sent));
  for (auto& c : slow) EXPECT_EQ(c.Next(proto::kResponse), R"({"id":5,"result":{},"status":"ok"})");
  EXPECT_TRUE(logs.With("plugins: UnknownPlugin: the frame came too slowly").empty());
}

// Sixteen plug-ins each send 4 MiB of a 32 MiB frame at once, then keep to the pace floor: they
// fill the frame budget, and the two of them with the least left go on past it, until they
// hold more than its spare. Another plug-in's small request is read at once all the same (the
// spare is the small frames' own), and its 200 KiB request before 5 s pass on the host's clock
// (it has less left to read than any of them); none of the sixteen is cut off.
TEST_F(HostTest, ShortFramesPassFramesThatBurstThenKeepThePace) {
  testutil::LogLines logs;
  constexpr size_t kBursting = 16;
  constexpr size_t kBurst = 4u << 20;
  // A second's bytes on the host's clock, just over the pace floor.
  constexpr size_t kStep = 136 * 1024;
  const std::string head = R"({"id":5,"command":"values.get","parameters":{"keys":["-"],"pad":")";
  const std::string frame = proto::QtlvEncode(
      proto::kRequest, head + std::string(proto::kQtlvMaxPayload - head.size() - 3, 'a') + "\"}}");
  const std::string_view bytes(frame);
  std::vector<std::shared_ptr<rawConn>> conns;
  for (size_t i = 0; i < kBursting; ++i) {
    conns.push_back(rawConn::Dial());
    (void)Client(conns.back()).Hello("{}");
  }
  // Each sends its burst, then a second's bytes each time the test lets a second pass; the
  // writes of those the host does not read meanwhile wait in their sockets.
  std::atomic<int> seconds{0};
  // The seconds whose bytes each has written (-1 until its burst is).
  std::array<std::atomic<int>, kBursting> wrote;
  std::vector<std::jthread> bursting;
  for (size_t i = 0; i < kBursting; ++i) {
    wrote[i] = -1;
    bursting.emplace_back([&seconds, &wrote = wrote[i], bytes, c = conns[i]] {
      size_t sent = kBurst;
      if (!c->Write(bytes.substr(0, sent))) return;
      for (int done = 0; sent < bytes.size(); ++done) {
        wrote = done;
        seconds.wait(done);
        if (seconds < 0 || !c->Write(bytes.substr(sent, kStep))) return;
        sent += kStep;
      }
    });
  }
  const auto stopBursting = [&] {
    seconds = -1;
    seconds.notify_all();
    for (auto& c : conns) (void)c->Close();
    bursting.clear();
  };
  const testutil::AtEnd end(stopBursting);
  // The host has read all it will of what came: each plug-in has sent this second's bytes and
  // the host has read them, or its frame waits for room.
  const auto settled = [&] {
    return testutil::Eventually([&] {
      size_t read = 0;
      for (size_t i = 0; i < kBursting; ++i) {
        read += wrote[i] == seconds && conns[i]->Drained() ? 1 : 0;
      }
      return read + host_->frames().waiting() == kBursting;
    });
  };
  const auto second = [&] {
    ++seconds;
    seconds.notify_all();
    const bool ok = settled();
    clock_.Advance(std::chrono::seconds(1));
    return ok;
  };
  ASSERT_TRUE(settled());
  EXPECT_GE(host_->frames().held(), Host::kFrameBudget - kBursting * frameBudget::kAhead);
  constexpr uint64_t kSpare = Host::kFrameBudget / 8;
  while (host_->frames().held() <= Host::kFrameBudget + kSpare) {
    ASSERT_TRUE(second()) << "the host does not settle; it holds " << host_->frames().held();
  }
  // A request the test waits for on its own task; a wait that gives up stops the host, so the
  // plug-in's read ends.
  const auto answer = [&](std::future<std::string>& f) {
    if (f.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return f.get();
    host_->Stop();
    return std::string("(no answer)");
  };
  auto other = Client::Dial();
  auto small = std::async(std::launch::async, [&] {
    (void)other.Hello("{}");
    return other.Request("values.get");
  });
  EXPECT_EQ(answer(small), R"({"id":7,"result":{},"status":"ok"})");
  auto medium = std::async(std::launch::async, [&] {
    return other.Request("values.get",
                         R"({"keys":["-"],"pad":")" + std::string(200 * 1024, 'b') + "\"}");
  });
  for (int i = 0; i < 4 && medium.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
       ++i) {
    EXPECT_TRUE(second());
  }
  EXPECT_EQ(answer(medium), R"({"id":7,"result":{},"status":"ok"})");
  stopBursting();
  EXPECT_TRUE(logs.With("plugins: UnknownPlugin: the frame came too slowly").empty());
}

// Two plug-ins send all but the last byte of 32 MiB frames and stop: together they hold the
// whole budget, and with nothing left to read they would keep both places past it. Once no
// byte has come for a while they lose those places, so another plug-in's 200 KiB request is
// read before 5 s pass on the host's clock; the two are read to their end when their last
// bytes come.
TEST_F(HostTest, FramesThatStopShortHoldNoOthersUp) {
  testutil::LogLines logs;
  const std::string head = R"({"id":5,"command":"values.get","parameters":{"keys":["-"],"pad":")";
  const std::string frame = proto::QtlvEncode(
      proto::kRequest, head + std::string(proto::kQtlvMaxPayload - head.size() - 3, 'a') + "\"}}");
  const std::string_view bytes(frame);
  std::vector<std::shared_ptr<rawConn>> conns;
  for (int i = 0; i < 2; ++i) {
    conns.push_back(rawConn::Dial());
    (void)Client(conns.back()).Hello("{}");
  }
  {
    std::vector<std::jthread> sending;
    for (auto& c : conns) {
      sending.emplace_back([c, bytes] { (void)c->Write(bytes.substr(0, bytes.size() - 1)); });
    }
  }
  for (auto& c : conns) ASSERT_TRUE(testutil::Eventually([&] { return c->Drained(); }));
  ASSERT_EQ(host_->frames().held(), Host::kFrameBudget);
  auto other = std::async(std::launch::async, [] {
    return Client::Dial().Request(
        "values.get", R"({"keys":["-"],"pad":")" + std::string(200 * 1024, 'b') + "\"}");
  });
  // The watch's time on, each time it sleeps, until the request is answered or 5 s have passed
  // on the host's clock (a frame's last read may be noted just after the test saw its bytes
  // go, and the frame then stalls a moment later).
  base::Duration passed{};
  while (other.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    const auto step = clock_.AdvanceToNext();
    passed += step.value_or(base::Duration{});
    if (passed > std::chrono::seconds(5) ||
        other.wait_for(std::chrono::seconds(2)) == std::future_status::ready) {
      break;
    }
  }
  if (passed > std::chrono::seconds(5) ||
      other.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    host_->Stop();
    FAIL() << "the 200 KiB request waits behind the frames that stopped";
  }
  EXPECT_EQ(other.get(), R"({"id":7,"result":{},"status":"ok"})");
  for (auto& c : conns) {
    Client plugin(c);
    plugin.SendRaw(bytes.substr(bytes.size() - 1));
    EXPECT_EQ(plugin.Next(proto::kResponse), R"({"id":5,"result":{},"status":"ok"})");
  }
  EXPECT_TRUE(logs.With("plugins: UnknownPlugin: the frame came too slowly").empty());
}

// Plug-ins send all but the last 32 KiB of a 32 MiB frame at once, then a byte every second or
// every 1.9 s: never a stop of 2 s, but far below the pace floor. Their lead on the floor runs
// out within a few seconds and they lose their places past the budget, so another plug-in's
// 200 KiB request is read and answered within 5 s on the host's clock, beside two of them or
// eight. Two that crawl hold no more than the budget and are not cut off.
TEST_F(HostTest, CrawlingFramesHoldNoOthersUp) {
  using namespace std::chrono_literals;
  testutil::LogLines logs;
  const std::string head = R"({"id":5,"command":"values.get","parameters":{"keys":["-"],"pad":")";
  const std::string frame = proto::QtlvEncode(
      proto::kRequest, head + std::string(proto::kQtlvMaxPayload - head.size() - 3, 'a') + "\"}}");
  const std::string_view bytes(frame);
  const size_t fast = bytes.size() - 32 * 1024;
  struct Row {
    size_t crawling;
    base::Duration every;
  };
  const Row rows[] = {{2, 1000ms}, {2, 1900ms}, {8, 1000ms}, {8, 1900ms}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.crawling) + " crawling, a byte every " +
                 std::to_string(r.every / 1ms) + " ms");
    std::vector<std::shared_ptr<rawConn>> conns;
    for (size_t i = 0; i < r.crawling; ++i) {
      conns.push_back(rawConn::Dial());
      (void)Client(conns.back()).Hello("{}");
    }
    // The byte times passed (-1 once the test ends), and for each crawling plug-in the one whose
    // byte it has sent (-1 while its fast part is on its way), or that it was cut off.
    std::atomic<int> ticks{0};
    std::array<std::atomic<int>, 8> sentAt;
    std::array<std::atomic<bool>, 8> cut;
    std::vector<std::jthread> crawling;
    for (size_t i = 0; i < r.crawling; ++i) {
      sentAt[i] = -1;
      cut[i] = false;
      crawling.emplace_back([&, i, c = conns[i]] {
        size_t sent = fast;
        int tick = ticks.load();
        if (!c->Write(bytes.substr(0, sent))) {
          cut[i] = true;
          return;
        }
        for (;;) {
          sentAt[i] = tick;
          ticks.wait(tick);
          if ((tick = ticks.load()) < 0) return;
          if (!c->Write(bytes.substr(sent++, 1))) {
            cut[i] = true;
            return;
          }
        }
      });
    }
    const auto stopCrawling = [&] {
      ticks = -1;
      ticks.notify_all();
      for (auto& c : conns) (void)c->Close();
      crawling.clear();
    };
    const testutil::AtEnd end(stopCrawling);
    // The host has read all it will of what came: each crawling plug-in was cut off, or has
    // sent this time's byte and the host read it, or its frame waits for room (as the other
    // plug-in's does once it is sent).
    const auto settled = [&](bool other) {
      size_t read = 0;
      for (size_t i = 0; i < r.crawling; ++i) {
        read += cut[i] || (sentAt[i] == ticks && conns[i]->Drained()) ? 1 : 0;
      }
      return read + host_->frames().waiting() == r.crawling + (other ? 1 : 0);
    };
    ASSERT_TRUE(testutil::Eventually([&] { return settled(false); }));
    auto other = std::async(std::launch::async, [] {
      auto c = Client::Dial();
      (void)c.Hello("{}");
      return c.Request("values.get",
                       R"({"keys":["-"],"pad":")" + std::string(200 * 1024, 'b') + "\"}");
    });
    const auto answered = [&] { return other.wait_for(0s) == std::future_status::ready; };
    ASSERT_TRUE(testutil::Eventually([&] { return settled(true); }));
    // The clock moves to the watch's next look or the next byte, whichever comes first, once
    // the host has done what it does at this time, until the request is answered.
    base::Duration passed{};
    base::Duration nextByte = r.every;
    while (passed <= 5s) {
      ASSERT_TRUE(clock_.WaitForSleepers(1));
      if (!testutil::Eventually([&] { return answered() || settled(true); })) break;
      if (answered()) break;
      base::Duration step = nextByte - passed;
      for (const auto w : clock_.Waits()) step = std::min(step, w);
      clock_.Advance(step);
      passed += step;
      if (passed == nextByte) {
        ++ticks;
        ticks.notify_all();
        nextByte += r.every;
      }
    }
    EXPECT_TRUE(answered()) << "the 200 KiB request waits behind the crawling frames, "
                            << passed / 1ms << " ms on the host's clock";
    if (r.crawling == 2) {
      EXPECT_TRUE(logs.With("plugins: UnknownPlugin: the frame").empty());
      EXPECT_EQ(std::count_if(conns.begin(), conns.end(), [](auto& c) { return c->Ended(); }), 0);
    }
    // Once they are gone it is read in any case.
    stopCrawling();
    EXPECT_EQ(other.get(), R"({"id":7,"result":{},"status":"ok"})");
    ASSERT_TRUE(testutil::Eventually([&] { return host_->Sessions().empty(); }));
    EXPECT_EQ(host_->frames().held(), 0u);
  }
}

// The host's end of a plug-in's socket, handed to the host directly. It tells when the host
// waits for bytes that have not come (so it has counted all that did), and can be held: the host
// then reads only as far as the test lets it, as a host too busy to read what came would.
class hostEnd final : public Conn {
 public:
  // Both ends of a new socket: this one for the host, the other for the plug-in.
  static std::pair<std::shared_ptr<hostEnd>, std::shared_ptr<rawConn>> Pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      throw std::runtime_error("socketpair failed");
    }
    return {std::make_shared<hostEnd>(fds[0]), std::make_shared<rawConn>(fds[1])};
  }
  explicit hostEnd(int fd) : fd_(fd) {}
  ~hostEnd() override { ::close(fd_); }
  base::Status Close() override {
    {
      std::lock_guard lk(m_);
      closed_ = true;
    }
    cv_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    return base::Ok();
  }
  int64_t PID() const override { return 0; }
  size_t Unread() const override {
    int n = 0;
    return ::ioctl(fd_, FIONREAD, &n) == 0 && n > 0 ? size_t(n) : 0;
  }
  base::Result<size_t> Read(char* buf, size_t n) override {
    std::unique_lock lk(m_);
    reading_ = true;
    cv_.wait(lk, [&] { return closed_ || allowed_ > 0; });
    if (closed_) return size_t{0};
    n = std::min(n, allowed_);
    lk.unlock();
    const ssize_t k = ::recv(fd_, buf, n, 0);
    lk.lock();
    reading_ = false;
    if (k <= 0) return size_t{0};
    allowed_ -= size_t(k);
    return size_t(k);
  }
  base::Result<size_t> Write(std::string_view b) override { return sendAll(fd_, b); }
  // From now on the host reads only what Allow lets it.
  void Hold() {
    std::lock_guard lk(m_);
    allowed_ = 0;
  }
  void Allow(size_t n) {
    {
      std::lock_guard lk(m_);
      allowed_ += n;
    }
    cv_.notify_all();
  }
  // The host waits to read more than it is let.
  bool Held() {
    std::lock_guard lk(m_);
    return reading_ && allowed_ == 0;
  }
  // The host waits for bytes: it has read and counted all that came.
  bool Idle() {
    std::lock_guard lk(m_);
    return reading_ && allowed_ > 0 && Unread() == 0;
  }

 private:
  const int fd_;
  std::mutex m_;
  std::condition_variable cv_;
  size_t allowed_ = SIZE_MAX;
  bool reading_ = false;
  bool closed_ = false;
};

// A frame that a busy host reads late (its bytes wait unread, the plug-in's writes wait for
// them) is never cut off for it: not as stalled, not as crawling, not as behind its pace, even
// where it would take the slow frames past the budget. 20 s pass on the host's clock (its first
// 2 MiB were due within 17.5 s of its start); read on, it is answered.
TEST_F(HostTest, AFrameTheHostReadsLateIsNeverCut) {
  using namespace std::chrono_literals;
  testutil::LogLines logs;
  host_->frames().setLimit(1u << 20);
  std::shared_ptr<hostEnd> late;
  std::shared_ptr<rawConn> conn;
  std::tie(late, conn) = hostEnd::Pair();
  late->Hold();
  std::jthread serving([&] { host_->serve(late, std::string(kOwnPipe)); });
  Client plugin(conn);
  late->Allow(proto::QtlvEncode(proto::kHello, R"({"app":"Late"})").size());
  (void)plugin.Hello(R"({"app":"Late"})");
  const std::string head = R"({"id":5,"command":"values.get","parameters":{"keys":["-"],"pad":")";
  const std::string frame = proto::QtlvEncode(
      proto::kRequest, head + std::string((4u << 20) - head.size() - 3, 'a') + "\"}}");
  late->Allow(proto::kQtlvHeaderSize + (2u << 20));
  std::jthread sending([&] { (void)conn->Write(frame); });
  ASSERT_TRUE(testutil::Eventually([&] { return late->Held() && late->Unread() > 0; }));
  base::Duration passed{};
  while (passed < 20s) {
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    ASSERT_FALSE(conn->Ended()) << "cut off after " << passed / 1ms << " ms";
    base::Duration step = 20s - passed;
    for (const auto w : clock_.Waits()) step = std::min(step, w);
    clock_.Advance(step);
    passed += step;
  }
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  late->Allow(frame.size());
  EXPECT_EQ(plugin.Next(proto::kResponse), R"({"id":5,"result":{},"status":"ok"})");
  EXPECT_TRUE(logs.With("plugins: Late: the frame").empty());
  plugin.Close();
}

// A plug-in's frame cut off says why in its log line and its activity line, with the bytes that
// came of its length: it stopped after its start and fell behind its pace, it stalled past the
// budget while frames that stopped held it, it crawled there below the pace floor, or the
// system had no memory for it.
TEST_F(HostTest, EachCutSaysWhy) {
  using namespace std::chrono_literals;
  struct Row {
    const char* name;
    uint64_t budget;  // the frame budget meanwhile
    uint32_t length;
    size_t first;                         // payload bytes sent at once
    std::optional<base::Duration> every;  // then one more this often
    std::string line;
    std::string alsoTrue = {};  // a second reason that holds at the same moment
  };
  const Row rows[] = {
      {"stops after its start",
       Host::kFrameBudget,
       1u << 20,
       8,
       {},
       "plugins: Slow: the frame came too slowly for the pace floor of 128 KiB/s (8 of 1048576 "
       "bytes received); the connection is closed"},
      {"stops past the budget",
       1u << 20,
       4u << 20,
       2u << 20,
       {},
       "plugins: Slow: the frame stalled, no byte for 2 s (2097152 of 4194304 bytes received); "
       "the connection is closed",
       // Its lead, at most a stall's worth, runs out with the stall: the watch may see either.
       "plugins: Slow: the frame came too slowly for the pace floor of 128 KiB/s (2097152 of "
       "4194304 bytes received); the connection is closed"},
      // Its lead runs out 2 s after its start; the watch looks then and a moment later.
      {"crawls past the budget", 1u << 20, 4u << 20, 2u << 20, 300ms,
       "plugins: Slow: the frame came too slowly for the pace floor of 128 KiB/s (2097159 of "
       "4194304 bytes received); the connection is closed"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    testutil::LogLines logs;
    host_->frames().setLimit(r.budget);
    const std::string frame = proto::QtlvEncode(proto::kRequest, std::string(r.length, ' '));
    size_t sent = proto::kQtlvHeaderSize + r.first;
    std::shared_ptr<hostEnd> end;
    std::shared_ptr<rawConn> c;
    std::tie(end, c) = hostEnd::Pair();
    std::jthread serving([&] { host_->serve(end, std::string(kOwnPipe)); });
    // A row that fails ends its connection before the serving thread is joined.
    const testutil::AtEnd closing([&] { (void)c->Close(); });
    (void)Client(c).Hello(R"({"app":"Slow"})");
    ASSERT_TRUE(c->Write(std::string_view(frame).substr(0, sent)));
    ASSERT_TRUE(testutil::Eventually([&] { return end->Idle(); }));
    // The clock moves to the watch's next look or the next byte, whichever comes first.
    base::Duration passed{};
    base::Duration nextByte = r.every.value_or(base::Duration::max());
    for (;;) {
      ASSERT_TRUE(clock_.WaitForSleepers(1));
      if (c->Ended()) break;
      ASSERT_LT(passed, 30s) << "not cut off";
      base::Duration step = nextByte - passed;
      for (const auto w : clock_.Waits()) step = std::min(step, w);
      clock_.Advance(step);
      passed += step;
      if (passed == nextByte) {
        // A look of the watch's due now goes first, so the byte never races it to the count.
        ASSERT_TRUE(clock_.WaitForSleepers(1));
        if (c->Ended()) break;
        ASSERT_TRUE(c->Write(std::string_view(frame).substr(sent++, 1)));
        ASSERT_TRUE(testutil::Eventually([&] { return end->Idle(); }));
        nextByte += *r.every;
      }
    }
    serving.join();
    const auto lines = logs.With("plugins: Slow: ");
    ASSERT_EQ(lines.size(), 2u);
    const std::string line = !r.alsoTrue.empty() && lines[0] == r.alsoTrue ? r.alsoTrue : r.line;
    EXPECT_THAT(lines, ElementsAre(line, "plugins: Slow: unexpected EOF"));
    const auto activity = host_->ActivityLog();
    const std::string text = line.substr(line.find(": the ") + 2);
    EXPECT_TRUE(std::any_of(activity.begin(), activity.end(), [&](const Activity& a) {
      return a.App == "Slow" && a.Text == text;
    })) << text;
    host_->frames().setLimit(Host::kFrameBudget);
  }
}

// The system has no room for a frame's bytes as they come: under an address-space limit a
// little over what the process has. A test of its own, as the death test's child runs the whole
// test again.
TEST_F(HostTest, ANoMemoryCutSaysWhy) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow takes the address space";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testutil::LogLines logs;
        const std::string frame =
            proto::QtlvEncode(proto::kRequest, std::string(proto::kQtlvMaxPayload, ' '));
        auto c = rawConn::Dial();
        (void)Client(c).Hello(R"({"app":"Big"})");
        rlimit lim{};
        lim.rlim_cur = lim.rlim_max = addressSpace() + (16u << 20);
        if (::setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(2);
        const bool wrote = c->Write(frame).has_value();
        const bool cut = testutil::Eventually([&] { return !logs.With("plugins: Big: ").empty(); },
                                              std::chrono::seconds(60));
        for (const auto& l : logs.With("plugins: Big: ")) std::fprintf(stderr, "[%s]\n", l.c_str());
        if (!cut) std::fprintf(stderr, "no line; the frame %s\n", wrote ? "went whole" : "was cut");
        std::_Exit(cut ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "\\[plugins: Big: no memory for a frame of 33554432 bytes \\([0-9]+ of 33554432 bytes "
      "received\\); the connection is closed\\]");
}

// Frames that stop hold the budget at most between them: one more that stops, while they do,
// is cut off as stalled rather than let pass others and pile up past it.
TEST_F(HostTest, StoppedFramesHoldTheBudgetAtMost) {
  testutil::LogLines logs;
  constexpr uint32_t kLen = proto::kQtlvMaxPayload;
  const std::string frame = proto::QtlvEncode(proto::kRequest, std::string(kLen, ' '));
  const std::string_view bytes(frame);
  std::atomic<size_t> written{0};
  std::vector<std::shared_ptr<rawConn>> conns;
  std::vector<std::jthread> writing;
  // The writes end with the connections, however the test ends.
  struct atEnd {
    std::vector<std::shared_ptr<rawConn>>& conns;
    std::vector<std::jthread>& writing;
    ~atEnd() {
      for (auto& c : conns) (void)c->Close();
      writing.clear();
    }
  } end{conns, writing};
  // Sends all but the last byte of a frame on a new connection; true once the host read them.
  const auto stopShort = [&] {
    conns.push_back(rawConn::Dial());
    (void)Client(conns.back()).Hello("{}");
    writing.emplace_back([c = conns.back(), bytes, &written] {
      if (c->Write(bytes.substr(0, bytes.size() - 1))) ++written;
    });
    return testutil::Eventually([&] { return written == conns.size() && conns.back()->Drained(); });
  };
  // A stall's time on, once the watch sleeps until then.
  const auto stallTime = [&] {
    ASSERT_TRUE(testutil::Eventually(
        [&] { return clock_.Waits() == std::vector<base::Duration>{Host::kFrameStall}; }));
    clock_.Advance(Host::kFrameStall);
  };
  ASSERT_TRUE(stopShort());
  ASSERT_TRUE(stopShort());
  // The two lose their places once they have stopped; a third then passes the budget, and
  // stops too.
  stallTime();
  ASSERT_TRUE(stopShort());
  stallTime();
  // Stalled, with all it sent received, or a read's bytes fewer when the watch looked while
  // the read was being counted.
  ASSERT_TRUE(testutil::Eventually(
      [&] { return !logs.With("plugins: UnknownPlugin: the frame").empty(); }));
  EXPECT_THAT(logs.With("plugins: UnknownPlugin: the frame"),
              ElementsAre(::testing::MatchesRegex(
                  "plugins: UnknownPlugin: the frame stalled, no byte for 2 s \\([0-9]+ of "
                  "33554432 bytes received\\); the connection is closed")));
  EXPECT_TRUE(
      testutil::EventuallyCount([&] { return host_->frames().held(); }, Host::kFrameBudget));
  // The one cut off is the third, or the second when its last read was noted as the clock
  // moved (the two then stop together).
  EXPECT_TRUE(testutil::EventuallyCount(
      [&] { return std::count_if(conns.begin(), conns.end(), [](auto& c) { return c->Ended(); }); },
      1));
}

// The frames of 64 plug-ins that each start a 32 MiB frame and stop hold what came of them,
// not what they declared: under an address-space limit their lengths would pass, the host
// lives on and serves a new plug-in.
TEST_F(HostTest, FramesReserveOnlyWhatCame) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow memory takes the address space";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        base::TuneHeap();
        // What the process has now, and 2 GiB more: the 64 frames' lengths alone are that.
        rlimit lim{};
        lim.rlim_cur = lim.rlim_max = addressSpace() + (2ull << 30);
        if (::setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(2);
        const std::string start =
            proto::QtlvEncode(proto::kRequest, std::string(proto::kQtlvMaxPayload, ' '))
                .substr(0, proto::kQtlvHeaderSize + base::kPaceStartBytes);
        std::vector<std::shared_ptr<rawConn>> conns;
        for (size_t i = 0; i < Host::kMaxSessions; ++i) {
          conns.push_back(rawConn::Dial());
          (void)conns.back()->Write(start);
        }
        // Each has read the 64 KiB that came and holds room for the next, and a step ahead.
        const bool held = testutil::EventuallyCount(
            [&] { return host_->frames().held(); },
            Host::kMaxSessions * (base::kPaceStartBytes + 2 * frameBudget::kAhead));
        (void)conns.back()->Close();
        conns.pop_back();
        const bool room =
            testutil::Eventually([&] { return host_->Sessions().size() < Host::kMaxSessions; });
        const std::string hello = Client::Dial().Hello(R"({"app":"Late"})");
        std::fprintf(stderr, "held %d, room %d, hello %s\n", held, room, hello.c_str());
        std::_Exit(held && room && hello.find(R"("status":"ok")") != std::string::npos ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(HostTest, HostRequestsToAMediaPlugin) {
  auto m = Client::Dial();
  (void)m.Hello(R"({"app":"TolvaquinMusicPlugin"})");
  const std::string id = only().ID;
  auto first = base::json::Parse(m.Next(proto::kRequest));
  ASSERT_TRUE(first);
  m.Send(proto::kResponse,
         R"({"id":1,"status":"ok","result":{"track":{"title":"Song","state":"Playing"}}})");
  ASSERT_TRUE(testutil::EventuallyCount([&] { return hub_.Log().size(); }, 1));
  EXPECT_EQ(hub_.Log()[0], "Update plugin:" + id + " 2 Song Playing art=0");

  // A player command goes to the plug-in as "media." + command; its error comes back.
  auto cmd = std::async(std::launch::async, [&] { return hub_.Command("play_pause"); });
  EXPECT_EQ(m.Next(proto::kRequest), R"({"command":"media.play_pause","id":2,"parameters":{}})");
  m.Send(proto::kResponse, R"({"id":99,"status":"ok"})");  // not pending: dropped
  m.Send(proto::kResponse, R"({"id":2,"status":"error","error":"player gone"})");
  auto st = cmd.get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "player gone");
  // An error of any length is kept to the most of any text a plug-in sends.
  cmd = std::async(std::launch::async, [&] { return hub_.Command("next"); });
  EXPECT_EQ(m.Next(proto::kRequest), R"({"command":"media.next","id":3,"parameters":{}})");
  m.Send(proto::kResponse,
         R"({"id":3,"status":"error","error":")" + std::string(1 << 20, 'e') + "\"}");
  st = cmd.get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), std::string(Host::kMaxText, 'e'));

  // No answer within 4 s on the host's clock.
  auto late = std::async(std::launch::async, [&] { return hub_.Command("next"); });
  EXPECT_EQ(m.Next(proto::kRequest), R"({"command":"media.next","id":4,"parameters":{}})");
  ASSERT_TRUE(clock_.WaitForSleepers(2));  // the media poll and the request
  clock_.Advance(std::chrono::seconds(4));
  st = late.get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "plugin did not answer");

  // The 5 s poll asks again, once the watch sleeps until then (it may have woken meanwhile to
  // look at the large frame); the session's end fails a waiting request.
  ASSERT_TRUE(testutil::Eventually(
      [&] { return clock_.Waits() == std::vector<base::Duration>{std::chrono::seconds(1)}; }));
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_EQ(m.Next(proto::kRequest),
            R"({"command":"media.get_current_track","id":5,"parameters":{}})");
  auto gone = std::async(std::launch::async, [&] { return hub_.Command("pause"); });
  EXPECT_EQ(m.Next(proto::kRequest), R"({"command":"media.pause","id":6,"parameters":{}})");
  m.Close();
  st = gone.get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "plugin disconnected");
}

TEST_F(HostTest, ActivityKeepsTheNewest200AndBadFramesEndTheSession) {
  auto c = Client::Dial();
  for (int i = 0; i < 201; ++i) c.Send(proto::kError, std::to_string(i));
  c.Sync();
  auto log = host_->ActivityLog();
  ASSERT_EQ(log.size(), 200u);
  EXPECT_EQ(log.front().Text, "error: 1");
  EXPECT_EQ(log.back().Text, "error: 200");
  c.Send(proto::kError,
         "a\x1b[2Jb\xC2\x85"
         "c\r\n");
  c.Sync();
  EXPECT_EQ(host_->ActivityLog().back().Text, "error: a[2Jbc");
  c.SendRaw(std::string_view("QTLX\x01\x20\0\0\0\0\0\0", 12));
  EXPECT_FALSE(c.Read());
  ASSERT_TRUE(testutil::Eventually([&] { return host_->Sessions().empty(); }));
}

// Idle and hostile connections cannot crowd out a real plug-in: past 64 connections new ones
// are refused at once, one that says no HELLO within 5 s is closed, and nothing kept from a
// frame is larger than a few KiB.
TEST_F(HostTest, ConnectionsAndTextsAreBounded) {
  testutil::LogLines logs;
  std::vector<Client> idle;
  for (size_t i = 0; i < Host::kMaxSessions; ++i) idle.push_back(Client::Dial());
  ASSERT_TRUE(
      testutil::EventuallyCount([&] { return host_->Sessions().size(); }, Host::kMaxSessions));
  for (int i = 0; i < 3; ++i) {
    auto refused = Client::Dial();
    EXPECT_FALSE(refused.Read()) << "closed at accept";
  }
  EXPECT_EQ(logs.With("plugins: 64 connections are open").size(), 1u);

  // One of them says HELLO in time and stays; the rest are closed at the deadline.
  EXPECT_NE(idle[0].Hello(R"({"app":"Kept"})").find(R"("status":"ok")"), std::string::npos);
  // The watch (HELLO deadlines and the media poll) asleep on the host's clock.
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  clock_.Advance(Host::kHelloWithin);
  ASSERT_TRUE(testutil::EventuallyCount([&] { return host_->Sessions().size(); }, 1));
  for (size_t i = 1; i < idle.size(); ++i) EXPECT_FALSE(idle[i].Read());

  // A real plug-in gets in now.
  auto fresh = Client::Dial();
  EXPECT_NE(fresh.Hello(std::string(R"({"app":")") + std::string(100000, 'A') + R"("})")
                .find(R"("status":"ok")"),
            std::string::npos);
  fresh.Send(proto::kError, std::string(8 << 20, 'e'));
  fresh.Sync();
  for (const auto& s : host_->Sessions()) EXPECT_LE(s.App.size(), 256u);
  for (const auto& a : host_->ActivityLog()) {
    EXPECT_LE(a.Text.size(), Host::kMaxText);
    EXPECT_LE(a.App.size(), Host::kMaxText);
  }
}

TEST_F(HostTest, PipesAndStop) {
  EXPECT_EQ(host_->Pipes(), (std::map<std::string, std::string>{{"qtl-macropad", "listening"},
                                                                {"vantorel-studio", "listening"}}));
  EXPECT_TRUE(host_->CompatPipeOwned());
  // Listeners run on the sessions' tasks, after the host's lock is released.
  std::atomic<int> changes{0};
  auto heard = host_->OnChange([&] { ++changes; });
  auto c = Client::Dial(kCompatPipe);
  (void)c.Hello("{}");
  EXPECT_EQ(only().Pipe, "qtl-macropad");
  host_->Stop();
  EXPECT_FALSE(c.Read());
  ASSERT_TRUE(testutil::Eventually([&] { return host_->Sessions().empty(); }));
  ASSERT_TRUE(testutil::Eventually([&] {
    return host_->Pipes() ==
           std::map<std::string, std::string>{{"qtl-macropad", "stopped: file already closed"},
                                              {"vantorel-studio", "stopped: file already closed"}};
  }));
  EXPECT_TRUE(
      testutil::EventuallyCount([&] { return changes.load(); }, 3));  // filed, HELLO, removed
  EXPECT_FALSE(plugins::Dial(kOwnPipe));
}

// A connection accepted just before the stop is served after the stop took its list of
// sessions: it is closed as it comes, so the exit's wait for the host's tasks never waits for its
// peer to leave.
TEST_F(HostTest, AStopReachesAConnectionServedAfterIt) {
  auto l = Listen("served-late");
  ASSERT_TRUE(l);
  auto c = Client::Dial("served-late");
  auto accepted = (*l)->Accept();
  ASSERT_TRUE(accepted);
  std::atomic<int> changes{0};
  auto heard = host_->OnChange([&] { ++changes; });
  host_->Stop();
  auto served = std::async(std::launch::async,
                           [&] { host_->serve(*accepted, std::string(kOwnPipe)); });
  // The peer says nothing and stays: only the host can end this.
  if (served.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    (void)(*accepted)->Close();
    served.wait();
    FAIL() << "the stop did not reach the connection served after it";
  }
  EXPECT_FALSE(c.Read());
  EXPECT_TRUE(host_->Sessions().empty());
  EXPECT_EQ(changes, 0);
  host_->wait();
}

TEST_F(HostTest, ASecondServerFindsThePipesTaken) {
  base::FakeClock other_clock;
  Host second("1.0.2", store_, nullptr, nullptr, nullptr, nullptr, {}, other_clock);
  second.Start(root_.Ctx());
  EXPECT_EQ(second.Pipes(),
            (std::map<std::string, std::string>{{"qtl-macropad", kErrPipeInUse.data()},
                                                {"vantorel-studio", kErrPipeInUse.data()}}));
  EXPECT_FALSE(second.CompatPipeOwned());
  Host third("1.0.2", store_, nullptr, nullptr, nullptr, nullptr, {}, other_clock);
  third.ServeCompat = false;
  third.Start(root_.Ctx());
  EXPECT_EQ(third.Pipes().at("qtl-macropad"), "left to Vantorel Config");
  // The first server still serves.
  auto c = Client::Dial();
  EXPECT_EQ(c.Request("leds.stop"), R"({"id":7,"result":{},"status":"ok"})");
}

// In the program the watch runs on the shared ticking task, not a thread of its own: a
// connection that says no HELLO is closed at its time, a media plug-in is asked for its track
// again at the poll, and a large frame that stops is closed as its start time ends.
TEST(HostWatch, RunsOnSharedTicks) {
  testing::RuntimeDir rt;
  base::FakeClock clock;
  data::Store store{clock};
  testing::FakeEngine engine;
  testing::FakeHub hub;
  base::CancelSource root;
  base::Tickers ticks(clock);
  Host host("1.0.2", store, &hub, nullptr, &engine, nullptr, {}, clock);
  host.Start(root.Ctx(), &ticks);
  std::jthread run([&] { ticks.Run(root.Ctx()); });
  auto silent = Client::Dial();
  auto m = Client::Dial();
  (void)m.Hello(R"({"app":"TolvaquinMusicPlugin"})");
  EXPECT_EQ(m.Next(proto::kRequest),
            R"({"command":"media.get_current_track","id":1,"parameters":{}})");
  m.Send(proto::kResponse, R"({"id":1,"status":"ok","result":{"track":{"title":"Song"}}})");
  ASSERT_TRUE(testutil::EventuallyCount([&] { return hub.Log().size(); }, 1));
  ASSERT_TRUE(testutil::EventuallyCount([&] { return host.Sessions().size(); }, 2));
  // The ticking task is the one sleeper: no thread of the host waits on the clock.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_EQ(clock.Waits(), std::vector<base::Duration>{Host::kMediaPoll});
  clock.Advance(Host::kHelloWithin);
  EXPECT_FALSE(silent.Read());
  EXPECT_EQ(m.Next(proto::kRequest),
            R"({"command":"media.get_current_track","id":2,"parameters":{}})");
  ASSERT_TRUE(testutil::EventuallyCount([&] { return host.Sessions().size(); }, 1));
  // A large frame that starts hurries the watch, which then looks as its start time ends.
  m.Send(proto::kResponse, R"({"id":2,"status":"ok","result":{"track":{"title":"Song"}}})");
  ASSERT_TRUE(testutil::Eventually(
      [&] { return clock.Waits() == std::vector<base::Duration>{Host::kMediaPoll}; }));
  std::string head = proto::QtlvEncode(proto::kRequest, "").substr(0, 8);
  for (int i = 0; i < 4; ++i) head.push_back(static_cast<char>((1u << 20) >> (8 * i) & 0xFF));
  m.SendRaw(head + R"({"id":1,)");
  ASSERT_TRUE(testutil::Eventually(
      [&] { return clock.Waits() == std::vector<base::Duration>{base::kPaceStart}; }));
  clock.Advance(base::kPaceStart + std::chrono::milliseconds(1));
  ASSERT_TRUE(testutil::EventuallyCount([&] { return host.Sessions().size(); }, 0));
  root.Cancel();
}

// A media plug-in's track reaches the program's own Now Playing hub, and commands come back.
TEST(HostMedia, TracksReachTheRealHub) {
  testing::RuntimeDir rt;
  data::Store values;
  media::Hub realHub(values);
  HubService hub(realHub);
  data::Store store;
  testing::FakeEngine engine;
  Host host("1.0.2", store, &hub, nullptr, &engine, nullptr);
  base::CancelSource root;
  host.Start(root.Ctx());
  auto c = Client::Dial();
  (void)c.Hello(R"({"app":"Player","capabilities":["media"]})");
  (void)c.Next(proto::kRequest);  // the first track question stays unanswered
  c.Send(proto::kEvent,
         R"({"event":"media.track","track":{"title":"Song","artist":"Band","state":"playing",)"
         R"("duration":1000,"artworkBase64":")" +
             base::EncodeBase64("img") + R"(","artworkMimeType":"image/png"}})");
  c.Sync();
  auto now = realHub.Current();
  ASSERT_TRUE(now.chosen);
  EXPECT_EQ(now.source, "plugin:" + host.Sessions()[0].ID);
  EXPECT_EQ(now.track.Title, "Song");
  EXPECT_EQ(now.track.State, "Playing");
  EXPECT_EQ(now.track.ArtworkBytes(), "img");
  auto cmd = std::async(std::launch::async, [&] { return realHub.Command("next"); });
  EXPECT_EQ(c.Next(proto::kRequest), R"({"command":"media.next","id":2,"parameters":{}})");
  c.Send(proto::kResponse, R"({"id":2,"status":"ok"})");
  EXPECT_TRUE(cmd.get());
  c.Close();
  ASSERT_TRUE(testutil::Eventually([&] { return !realHub.Current().chosen; }));
  root.Cancel();
}

}  // namespace
}  // namespace vantorel::plugins
