// The route through the companion app, driven through its hooks: Dial hands the Manager one end
// of a socket pair, and the test plays the app on the other end with QTLV frames.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "device/app_conn.h"
#include "device/frame_gap.h"
#include "device/manager.h"
#include "device/pad_link_fixture.h"

namespace vantorel::device {
namespace {

using namespace std::chrono_literals;

struct Frame {
  uint8_t type;
  std::string payload;
};

const Frame kAccept{proto::kHelloReply,
                    R"({"status":"ok","server":"Vantorel Config","serverVersion":"3.2.1",)"
                    R"("capabilities":["screen","keys"]})"};

// The companion app's side of one connection: records every frame, answers the hello when told
// how, and sends what the test asks.
class FakeApp {
 public:
  FakeApp(std::shared_ptr<Port> conn, std::optional<Frame> hello_reply)
      : conn_(std::move(conn)), reply_(std::move(hello_reply)), thread_([this] { loop(); }) {}
  ~FakeApp() {
    (void)conn_->Close();
    thread_.join();
  }

  void Send(uint8_t type, std::string_view payload) {
    std::lock_guard lk(write_mu_);
    (void)conn_->Write(proto::QtlvEncode(type, payload));
  }
  void SendRaw(std::string_view bytes) {
    std::lock_guard lk(write_mu_);
    (void)conn_->Write(bytes);
  }
  // Hangs up: the Manager's read sees the end of the stream.
  void Close() { (void)conn_->Close(); }

  std::vector<Frame> Frames() {
    std::lock_guard lk(mu_);
    return frames_;
  }
  bool WaitFrames(size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return frames_.size() >= n; });
  }
  // The stream ended: the Manager closed its end.
  bool WaitEnded(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return ended_; });
  }

 private:
  void loop() {
    ConnReader r(*conn_);
    for (;;) {
      auto f = proto::QtlvRead(r);
      if (f && f->type == proto::kHello && reply_) Send(reply_->type, reply_->payload);
      std::lock_guard lk(mu_);
      if (!f) {
        ended_ = true;
        cv_.notify_all();
        return;
      }
      frames_.push_back({f->type, std::move(f->payload)});
      cv_.notify_all();
    }
  }

  std::shared_ptr<Port> conn_;
  std::optional<Frame> reply_;
  std::mutex write_mu_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Frame> frames_;
  bool ended_ = false;
  std::thread thread_;
};

class AppRoute : public testfix::PadLinkFixture {
 protected:
  AppLink Hooks() {
    AppLink a;
    a.Via = [this] {
      std::lock_guard lk(hook_mu_);
      return via_;
    };
    a.Running = [this] { return running_.load(); };
    a.Dial = [this]() -> base::Result<std::shared_ptr<Port>> {
      std::lock_guard lk(hook_mu_);
      if (!dial_err_.empty()) return base::Fail(dial_err_);
      int fds[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return base::Fail("socketpair");
      auto mine = NewFdConn(fds[0]);
      auto theirs = NewFdConn(fds[1]);
      if (!mine || !theirs) return base::Fail("wrap");
      mgr_fd_ = fds[0];
      apps_.push_back(std::make_unique<FakeApp>(*theirs, reply_));
      return *mine;
    };
    a.Version = "1.0.2";
    return a;
  }
  void SetVia(std::string v) {
    std::lock_guard lk(hook_mu_);
    via_ = std::move(v);
  }
  void SetReply(std::optional<Frame> r) {
    std::lock_guard lk(hook_mu_);
    reply_ = std::move(r);
  }
  void SetDialError(std::string e) {
    std::lock_guard lk(hook_mu_);
    dial_err_ = std::move(e);
  }
  size_t Dialled() {
    std::lock_guard lk(hook_mu_);
    return apps_.size();
  }
  // The n-th connection (from 1), once it was dialled.
  FakeApp* App(size_t n) {
    if (!testutil::Eventually([&] { return Dialled() >= n; })) return nullptr;
    std::lock_guard lk(hook_mu_);
    return apps_[n - 1].get();
  }
  // The next pass comes 2 s after the last one ended.
  void NextPass() {
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    clock_.Advance(2s);
  }
  ::testing::AssertionResult WaitLog(const std::string& part, size_t n = 1) {
    return testutil::EventuallyCount([&] { return CountLogs(part); }, n, testutil::Reach::AtLeast);
  }
  ::testing::AssertionResult WaitAppConnected(size_t n = 1) {
    if (testutil::Eventually(
            [&] { return m_->Connected() && CountLogs("device: connected through ") >= n; })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "connected " << m_->Connected() << ", app connect lines "
           << CountLogs("device: connected through ") << ", waited for " << n;
  }
  std::string InfoJSON() { return base::json::Encode(m_->Info().ToJSON()); }
  // Whether a writer returned; one that did not is released (link stopped, port closed), so a
  // failing test still ends.
  bool Finished(std::future<base::Status>& f) {
    if (f.wait_for(10s) == std::future_status::ready) return true;
    cancel_.Cancel();
    m_->Reconnect();
    return false;
  }

  std::mutex hook_mu_;
  std::string via_ = "app";
  std::atomic<bool> running_{false};
  std::string dial_err_;
  std::optional<Frame> reply_ = kAccept;
  std::vector<std::unique_ptr<FakeApp>> apps_;
  int mgr_fd_ = -1;  // the Manager's end of the last connection
};

TEST(AppHooks, ViaFollowsTheHooks) {
  const auto dial = []() -> base::Result<std::shared_ptr<Port>> { return base::Fail("no"); };
  struct Row {
    const char* name;
    bool with_via, with_dial;
    std::string answer, want;
  };
  const Row rows[] = {
      {"no hooks, as in the program", false, false, "", "usb"},
      {"Via without Dial", true, false, "app", "usb"},
      {"Dial without Via", false, true, "", "usb"},
      {"app", true, true, "app", "app"},
      {"usb", true, true, "usb", "usb"},
      {"auto", true, true, "auto", "auto"},
      {"anything else", true, true, "pipe", "auto"},
      {"upper case", true, true, "APP", "auto"},
      {"empty", true, true, "", "auto"},
  };
  for (const auto& r : rows) {
    Manager m(Options{});
    AppLink a;
    if (r.with_via) a.Via = [&r] { return r.answer; };
    if (r.with_dial) a.Dial = dial;
    m.SetAppLink(a);
    EXPECT_EQ(m.Via(), r.want) << r.name;
  }
}

TEST_F(AppRoute, HelloAndAcceptedReply) {
  SetReply(std::nullopt);
  Start(Options{}, Hooks());
  FakeApp* app = App(1);
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(app->WaitFrames(1));
  const Frame hello = app->Frames()[0];
  EXPECT_EQ(hello.type, proto::kHello);
  EXPECT_EQ(
      hello.payload,
      R"({"app":"TolvaquinCustomisedUIPlugin","appVersion":"1.0.2","capabilities":["screen"],)"
      R"("pid":)" +
          std::to_string(::getpid()) +
          R"(,"product":"Vantorel Studio","protocolMax":1,"protocolMin":1})");
  {
    const Info i = m_->Info();
    EXPECT_EQ(i.Status, "connecting");
    EXPECT_EQ(i.Port, "Vantorel Config");
    EXPECT_EQ(i.Via, "app");
  }
  // A warning about the app is moot once connected through it.
  m_->SetWarning("close Vantorel Config");
  app->Send(kAccept.type, kAccept.payload);
  ASSERT_TRUE(WaitAppConnected());
  // No serial session before: the pad is taken for the 12-key model.
  const int64_t since = m_->Info().Since;
  EXPECT_EQ(
      since,
      std::chrono::duration_cast<std::chrono::seconds>(clock_.Now().time_since_epoch()).count());
  EXPECT_EQ(InfoJSON(),
            R"({"status":"connected","port":"Vantorel Config","type":"","typeCode":"6",)"
            R"j("model":"Vantorel 12-key + 2 knobs (through Vantorel Config)","firmware":0,)j"
            R"("id":"","drive":"","via":"app","since":)" +
                std::to_string(since) +
                R"(,"nowPlaying":false,"customDisplay":true,"keys":12,"knobs":2})");
  EXPECT_EQ(FindLog("device: connected through"),
            "device: connected through Vantorel Config (Vantorel Config 3.2.1, offers [screen "
            "keys]): Studio sends its screens to Vantorel Config, which passes them to the pad; "
            "Studio leaves the USB port to it. drive=\"\"");
  EXPECT_EQ(Lines("rx"), std::vector<std::string>{});  // the reply is no traffic
}

TEST_F(AppRoute, OtherAcceptedRepliesAndThePeerClosing) {
  // Each reply is accepted; then the app hangs up, the route ends, and the next pass, 2 s
  // later, dials again.
  struct Row {
    std::string payload, offers;
  };
  const Row rows[] = {
      {R"({"status":"ok"})", "device: connected through Vantorel Config ( , offers [])"},
      {"{}", "device: connected through Vantorel Config ( , offers [])"},
      {"not json", "device: connected through Vantorel Config ( , offers [])"},
      {R"({"Status":"OK","server":"VC","capabilities":"screen"})", ""},  // refused below
  };
  SetReply(std::nullopt);
  Start(Options{}, Hooks());
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(rows[k].payload);
    if (k > 0) NextPass();
    FakeApp* app = App(k + 1);
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(app->WaitFrames(1));
    app->Send(proto::kHelloReply, rows[k].payload);
    ASSERT_TRUE(WaitAppConnected(k + 1));
    EXPECT_EQ(CountLogs(rows[k].offers), k + 1);
    clock_.Advance(61s);  // the session's ticks pass meanwhile
    app->Close();
    ASSERT_TRUE(WaitLog("device: the Vantorel Config connection ended after ", k + 1));
    EXPECT_EQ(CountLogs("device: the Vantorel Config connection ended after 1m1s (Vantorel Config "
                        "closed the connection)"),
              k + 1);
    const Info i = m_->Info();
    EXPECT_EQ(i.Status, "searching");
    EXPECT_EQ(i.Drive, "");
    EXPECT_EQ(i.Via, "app");  // still describes the last route
  }
  // A status other than empty or "ok" refuses, in any case.
  NextPass();
  FakeApp* app = App(4);
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(app->WaitFrames(1));
  app->Send(proto::kHelloReply, rows[3].payload);
  ASSERT_TRUE(WaitLog("device: Vantorel Config refused the connection: "));
}

TEST_F(AppRoute, RefusedOrOddReplies) {
  struct Row {
    const char* name;
    std::function<void(FakeApp&)> answer;
    std::string reason;
  };
  const std::string busy = R"({"status":"busy","reason":"another display plugin is connected"})";
  const Row rows[] = {
      {"refusing reply", [&](FakeApp& a) { a.Send(proto::kHelloReply, busy); },
       "type 0x02 " + busy},
      {"error frame", [](FakeApp& a) { a.Send(proto::kError, "  oops \n"); }, "type 0x7f oops"},
      {"event instead of a reply",
       [](FakeApp& a) { a.Send(proto::kEvent, R"({"event":"hello"})"); },
       R"(type 0x20 {"event":"hello"})"},
      {"not a frame", [](FakeApp& a) { a.SendRaw(std::string("QTLX\x01\x02\0\0\0\0\0\0", 12)); },
       "invalid QTLV magic"},
      {"newer protocol", [](FakeApp& a) { a.SendRaw(std::string("QTLV\x02\x02\0\0\0\0\0\0", 12)); },
       "unsupported QTLV version 2"},
      {"hang-up", [](FakeApp& a) { a.Close(); }, "EOF"},
  };
  SetReply(std::nullopt);
  Start(Options{}, Hooks());
  for (size_t k = 0; k < std::size(rows); ++k) {
    const Row& r = rows[k];
    SCOPED_TRACE(r.name);
    if (k > 0) NextPass();
    FakeApp* app = App(k + 1);
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(app->WaitFrames(1));
    r.answer(*app);
    ASSERT_TRUE(WaitLog("device: Vantorel Config refused the connection: ", k + 1));
    EXPECT_EQ(CountLogs("device: Vantorel Config refused the connection: " + r.reason), 1u);
    ASSERT_TRUE(testutil::Eventually([&] { return m_->Info().Status == "searching"; }));
    EXPECT_EQ(m_->Info().Error, "Vantorel Config refused the connection: " + r.reason);
    EXPECT_TRUE(app->WaitEnded());  // the Manager hung up
  }
  EXPECT_EQ(CountInfos("connected"), 0u);
}

TEST_F(AppRoute, NoAnswerWithinFiveSeconds) {
  SetReply(std::nullopt);
  Start(Options{}, Hooks());
  FakeApp* app = App(1);
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(app->WaitFrames(1));
  ASSERT_TRUE(clock_.WaitForSleepers(1));  // the wait for the reply
  clock_.Advance(4999ms);
  EXPECT_EQ(m_->Info().Status, "connecting");
  clock_.Advance(1ms);
  ASSERT_TRUE(WaitLog("device: Vantorel Config did not answer the handshake within 5 s"));
  ASSERT_TRUE(testutil::Eventually([&] { return m_->Info().Status == "searching"; }));
  EXPECT_EQ(m_->Info().Error, "Vantorel Config did not answer");
  EXPECT_TRUE(app->WaitEnded());

  // The next connection, answered in time, connects and clears the error.
  NextPass();
  FakeApp* again = App(2);
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(again->WaitFrames(1));
  again->Send(kAccept.type, kAccept.payload);
  ASSERT_TRUE(WaitAppConnected());
  EXPECT_EQ(m_->Info().Error, "");
}

TEST_F(AppRoute, DialFailuresAreLoggedOncePerText) {
  const std::string refused = "connect /run/user/1000/vc.sock: connection refused";
  SetDialError(refused);
  Start(Options{}, Hooks());
  const std::string line =
      "device: cannot reach Vantorel Config: " + refused + " (trying again every 2 s)";
  ASSERT_TRUE(WaitLog(line));
  ASSERT_TRUE(testutil::Eventually([&] { return m_->Info().Status == "searching"; }));
  EXPECT_EQ(m_->Info().Error,
            "Vantorel Config is not running, or its plugin connection is busy: " + refused);
  EXPECT_EQ(m_->Info().Port, "Vantorel Config");

  // Each pass tries again; the same failure is not logged again, another one is.
  const size_t searching = CountInfos("searching");
  NextPass();
  ASSERT_TRUE(testutil::EventuallyCount([&] { return CountInfos("searching"); }, searching + 1,
                                        testutil::Reach::AtLeast));
  EXPECT_EQ(CountLogs(line), 1u);
  SetDialError("connect /run/user/1000/vc.sock: no such file or directory");
  NextPass();
  ASSERT_TRUE(
      WaitLog("device: cannot reach Vantorel Config: connect /run/user/1000/vc.sock: no "
              "such file or directory"));
  // A connection in between clears the memory: the first failure is logged anew.
  SetDialError("");
  NextPass();
  FakeApp* app = App(1);
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(WaitAppConnected());
  SetDialError(refused);
  app->Close();
  ASSERT_TRUE(WaitLog("device: the Vantorel Config connection ended"));
  NextPass();
  ASSERT_TRUE(WaitLog(line, 2));
}

TEST_F(AppRoute, RequestsAreAnsweredWithAnError) {
  Start(Options{}, Hooks());
  FakeApp* app = App(1);
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(WaitAppConnected());
  struct Row {
    std::string request, response;
  };
  const Row rows[] = {
      {R"({"id":7,"command":"getLayout"})",
       R"({"error":"Vantorel Studio is a display plugin; getLayout is not supported","id":7,)"
       R"("status":"error"})"},
      {R"({"command":"<a>&b"})",
       R"({"error":"Vantorel Studio is a display plugin; <a>&b is not supported","id":0,)"
       R"("status":"error"})"},
      {"not json", R"({"error":"Vantorel Studio is a display plugin;  is not supported","id":0,)"
                   R"("status":"error"})"},
  };
  size_t frames = 1;  // the hello
  for (const auto& r : rows) {
    app->Send(proto::kRequest, r.request);
    ASSERT_TRUE(app->WaitFrames(++frames)) << r.request;
    const Frame f = app->Frames().back();
    EXPECT_EQ(f.type, proto::kResponse);
    EXPECT_EQ(f.payload, r.response);
    EXPECT_EQ(CountLogs("device: Vantorel Config says (type 0x10): " + r.request), 1u);
    EXPECT_TRUE(Received("app " + r.request));
  }
  EXPECT_TRUE(m_->Connected());
}

TEST_F(AppRoute, PadEventsFromTheApp) {
  Start(Options{}, Hooks());
  FakeApp* app = App(1);
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(WaitAppConnected());
  struct Row {
    std::string event;
    std::string log;  // empty: no effect
    std::string status, error;
  };
  const std::string gone = "Vantorel Config says the pad is not connected";
  const Row rows[] = {
      {"DeviceDisconnected", "device: Vantorel Config says the pad went away (DeviceDisconnected)",
       "searching", gone},
      {"deviceConnected", "device: Vantorel Config says the pad is connected (deviceConnected)",
       "connected", ""},
      {"pad_removed", "device: Vantorel Config says the pad went away (pad_removed)", "searching",
       gone},
      {"heartbeat", "", "searching", gone},
      {"USB-ATTACHED", "device: Vantorel Config says the pad is connected (USB-ATTACHED)",
       "connected", ""},
      {"usb.detached", "device: Vantorel Config says the pad went away (usb.detached)", "searching",
       gone},
      {"reconnect", "device: Vantorel Config says the pad is connected (reconnect)", "connected",
       ""},
  };
  // Frames are handled in order, so each row's outcome also shows the row before had its effect
  // and no more.
  for (const auto& r : rows) {
    const std::string payload = R"({"event":")" + r.event + R"("})";
    app->Send(proto::kEvent, payload);
    ASSERT_TRUE(Received("app " + payload)) << r.event;
    ASSERT_TRUE(testutil::Eventually([&] {
      const Info i = m_->Info();
      return i.Status == r.status && i.Error == r.error && (r.log.empty() || CountLogs(r.log) == 1);
    })) << r.event;
    if (r.status == "searching") {
      Quiet();
      auto st = m_->SendCus(R"({"cmd":"update"})");
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().What(), "pad not connected") << r.event;
    }
  }
  EXPECT_EQ(CountLogs("(heartbeat)"), 0u);
}

TEST_F(AppRoute, FramesLoggedThirtyPerConnection) {
  Start(Options{}, Hooks());
  FakeApp* app = App(1);
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(WaitAppConnected());
  const std::string long_event = R"({"event":")" + std::string(500, 'x') + R"("})";
  app->Send(proto::kEvent, "  " + long_event + "\n");
  for (int k = 2; k <= 31; ++k) {
    app->Send(proto::kEvent, R"({"event":"tick )" + std::to_string(k) + R"("})");
  }
  app->Send(proto::kError, R"({"error":"late"})");
  ASSERT_TRUE(Received(R"(app {"error":"late"})"));
  const std::string cut = long_event.substr(0, 400) + "…";
  EXPECT_EQ(CountLogs("device: Vantorel Config says (type 0x20): " + cut), 1u);
  EXPECT_TRUE(Received("app " + cut));
  EXPECT_EQ(CountLogs("device: Vantorel Config says (type 0x20): "), 30u);
  EXPECT_EQ(CountLogs(R"(device: Vantorel Config says (type 0x20): {"event":"tick 30"})"), 1u);
  EXPECT_EQ(CountLogs(R"(device: Vantorel Config says (type 0x20): {"event":"tick 31"})"), 0u);
  EXPECT_EQ(CountLogs(R"(device: Vantorel Config says (type 0x7f): {"error":"late"})"), 1u);
}

TEST_F(AppRoute, ScreenCommandsGoAsEventFrames) {
  Start(Options{}, Hooks());
  FakeApp* app = App(1);
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(WaitAppConnected());
  Quiet();
  {
    std::lock_guard lk(mu_);
    tx_at_.clear();
  }
  const std::string build = R"({"cmd":"start","widgets":[]})";
  const auto gap = FrameGap(*proto::Cus(build));
  ASSERT_TRUE(m_->SendCus(build));
  EXPECT_TRUE(m_->Busy());
  ASSERT_TRUE(app->WaitFrames(2));
  EXPECT_EQ(app->Frames()[1].type, proto::kEvent);
  EXPECT_EQ(app->Frames()[1].payload, build);

  // A batch waits for the gap of the frame before, then goes as one frame per command.
  const std::string a = R"({"cmd":"update","texts":[{"id":"a","text":"1"}]})";
  const std::string b = R"({"cmd":"update","texts":[{"id":"b","text":"2"}]})";
  auto second = std::async(std::launch::async, [&] { return m_->SendCusBatch({a, b}); });
  ASSERT_TRUE(clock_.WaitForSleepers(2));  // the session's ticker and the waiting writer
  clock_.Advance(gap - 1ms);
  EXPECT_FALSE(app->WaitFrames(3, 100ms));
  clock_.Advance(1ms);
  ASSERT_TRUE(Finished(second));
  EXPECT_TRUE(second.get());
  ASSERT_TRUE(app->WaitFrames(4));
  EXPECT_EQ(app->Frames()[2].payload, a);
  EXPECT_EQ(app->Frames()[3].payload, b);
  {
    std::lock_guard lk(mu_);
    ASSERT_EQ(tx_at_.size(), 2u);
    EXPECT_GE(tx_at_[1] - tx_at_[0], gap);
  }
  // The gap after the batch is that of the two cus frames the app passes on.
  EXPECT_TRUE(m_->Busy());
  clock_.Advance(FrameGap(*proto::Cus(a) + *proto::Cus(b)) - 1ms);
  EXPECT_TRUE(m_->Busy());
  clock_.Advance(1ms);
  EXPECT_FALSE(m_->Busy());

  // pcs records are dropped quietly, pad commands refused; framing errors still come first.
  struct Row {
    const char* name;
    base::Status got;
    std::string want;  // empty: success
  };
  const Row rows[] = {
      {"pcs", m_->SendPcs(R"({"cmd":1230})"), ""},
      {"empty pcs", m_->SendPcs(""), "empty payload"},
      {"tvq", m_->SendTvq("c"), "not available through Vantorel Config"},
      {"long tvq", m_->SendTvq(std::string(256, 'x')), "tvq command too long (256 bytes)"},
      {"profile", m_->SetProfile(2), "not available through Vantorel Config"},
      {"raw serial frame", m_->Send(*proto::Tvq("c"), "tvq c"),
       "not available through Vantorel Config"},
      {"big cus", m_->SendCus(std::string(2049, 'x')), "cus payload is 2049 bytes, max 2048"},
  };
  for (const auto& r : rows) {
    if (r.want.empty()) {
      EXPECT_TRUE(r.got) << r.name << ": " << r.got.error().What();
    } else {
      ASSERT_FALSE(r.got) << r.name;
      EXPECT_EQ(r.got.error().What(), r.want) << r.name;
    }
  }
  // Nothing of those reached the app: the next frame it gets is the next screen command.
  ASSERT_TRUE(m_->SendCus(R"({"cmd":"stop"})"));
  ASSERT_TRUE(app->WaitFrames(5));
  EXPECT_EQ(app->Frames().size(), 5u);
  EXPECT_EQ(app->Frames()[4].payload, R"({"cmd":"stop"})");
  for (const auto& t : Lines("tx")) EXPECT_EQ(t.rfind("cus ", 0), 0u) << t;
  EXPECT_TRUE(m_->Connected());
}

TEST_F(AppRoute, AppThatTakesNoDataIsDroppedAfterTenSeconds) {
  Start(Options{}, Hooks());
  FakeApp* app = App(1);
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(WaitAppConnected());
  // Fill the connection with bytes the app cannot read as a frame: it stops reading, and what
  // the Manager writes next has nowhere to go.
  const auto fill = [&] {
    const std::string junk(4096, 'j');
    while (::send(mgr_fd_, junk.data(), junk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
  };
  fill();
  ASSERT_TRUE(app->WaitEnded());
  fill();
  Quiet();
  const std::string payload = R"({"cmd":"update","texts":[]})";
  auto sent = std::async(std::launch::async, [&] { return m_->SendCus(payload); });
  ASSERT_TRUE(clock_.WaitForSleepers(2));  // the session's ticker and the write's watchdog
  clock_.Advance(10s);
  ASSERT_TRUE(Finished(sent));
  auto st = sent.get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), kErrClosed);
  EXPECT_EQ(CountLogs("device: Vantorel Config took no data for 10 s; reconnecting"), 1u);
  const std::string failed = FindLog("device: write failed after ");
  EXPECT_NE(failed.find(" of " + std::to_string(payload.size() + 12) +
                        " bytes: file already closed; closing the port"),
            std::string::npos)
      << failed;
  // 2 s of quiet and the 10 s of the stalled write.
  ASSERT_TRUE(WaitLog("device: the Vantorel Config connection ended after 12s ("));
  ASSERT_TRUE(testutil::Eventually([&] { return m_->Info().Status == "searching"; }));
  // The next pass connects anew.
  NextPass();
  ASSERT_NE(App(2), nullptr);
  ASSERT_TRUE(WaitAppConnected(2));
}

TEST_F(AppRoute, ReconnectEndsTheRouteAndDialsAtOnce) {
  Start(Options{}, Hooks());
  FakeApp* app = App(1);
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(WaitAppConnected());
  m_->Reconnect();  // no clock movement needed for the next pass
  ASSERT_TRUE(app->WaitEnded());
  ASSERT_NE(App(2), nullptr);
  ASSERT_TRUE(WaitAppConnected(2));
  EXPECT_EQ(CountLogs("device: the Vantorel Config connection ended after 0s (the connection to "
                      "Vantorel Config failed)"),
            1u);
}

TEST_F(AppRoute, HandOverFromTheSerialSessionAndBack) {
  MakePad();  // id A1B2C3D4, firmware 41
  const std::string drive = tmp_.File("pad");
  ASSERT_TRUE(base::MakeDirs(drive + "/configs"));
  ASSERT_TRUE(base::WriteFileAtomic(drive + "/configs/A1B2C3D4", "", 0644));
  Options o = Found();
  o.FindDrive = [drive](const std::string& id) {
    return findDrive("", id, std::vector<device::Volume>{{drive, DriveKind::Removable, 1 << 22}});
  };
  SetVia("auto");  // the app is not running yet
  Start(o, Hooks());
  ASSERT_TRUE(WaitConnected());
  EXPECT_EQ(m_->Info().Via, "usb");
  EXPECT_EQ(Dialled(), 0u);

  // At the session's next tick the port goes to the app, and the next pass takes its route.
  running_ = true;
  ASSERT_TRUE(Pump([&] { return Dialled() > 0; }));
  EXPECT_EQ(CountLogs("device: Vantorel Config is running: handing the USB port over to it"), 1u);
  EXPECT_EQ(CountLogs("device: Studio closed " + PortName() + " after 5s"), 1u);
  ASSERT_TRUE(WaitAppConnected());
  const Info i = m_->Info();
  EXPECT_EQ(InfoJSON(),
            R"({"status":"connected","port":"Vantorel Config","type":"6","typeCode":"6",)"
            R"j("model":"Vantorel 12-key + 2 knobs (through Vantorel Config)","firmware":41,)j"
            R"("id":"A1B2C3D4","drive":")" +
                drive + R"(","via":"app","since":)" + std::to_string(i.Since) +
                R"(,"nowPlaying":false,"customDisplay":true,"keys":12,"knobs":2})");
  EXPECT_EQ(CountLogs("Studio leaves the USB port to it. drive=\"" + drive + "\""), 1u);
  // The drive works on this route too.
  auto w = m_->WriteFile("customised/a.png", "png");
  ASSERT_TRUE(w) << w.error().What();
  EXPECT_TRUE(*w);
  // The serial port is free for the app.
  auto p = OpenPort(PortName());
  ASSERT_TRUE(p) << p.error().What();
  (void)(*p)->Close();

  // The setting back on USB: the next tick ends this route and the serial one returns. The
  // app's connection is traffic the pump does not see, so the clock is moved to that tick by
  // hand and the route's end waited for before the pump takes over.
  SetVia("usb");
  pad_->ClearFrames();
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  EXPECT_EQ(clock_.AdvanceToNext(), std::optional<base::Duration>(5s));
  ASSERT_TRUE(WaitLog("device: the Vantorel Config connection ended after "));
  ASSERT_TRUE(PumpCount([&] { return CountLogs("device: connected Vantorel"); }, 2,
                        testutil::Reach::Exactly));
  EXPECT_EQ(CountLogs("device: switching to the USB port (setting changed)"), 1u);
  EXPECT_EQ(CountLogs("device: the Vantorel Config connection ended after "), 1u);
  EXPECT_EQ(m_->Info().Via, "usb");
  EXPECT_TRUE(CommandsAre({"e", "5", "f", "l"}));
  EXPECT_EQ(Dialled(), 1u);
}

}  // namespace
}  // namespace vantorel::device
