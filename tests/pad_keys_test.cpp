// A pad key over a real pad link reaches the controller's bindings, the key-action table, the
// plug-in broadcast and the event stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "api/testing/client.h"
#include "api/testing/fixture.h"
#include "app/wiring.h"
#include "control/control.h"
#include "control/testing/fakes.h"
#include "testutil/eventually.h"
#include "testutil/fake_pad.h"

namespace vantorel {
namespace {

using api::testing::Fixture;
using api::testing::RawConn;

// Ends the pad link before what its listeners reach (the key wiring, the test's lists) goes.
struct linkStopper {
  Fixture& fx;
  ~linkStopper() { fx.StopLink(); }
};

TEST(PadKeys, AKeyRunsItsBindingAndKeyActionAndReachesTheStream) {
  testutil::TempDir dev;
  testutil::FakePad pad(dev.path());
  base::FakeClock ctlClock;
  control::testing::FakeDisplay eng;
  std::unique_ptr<control::Controller> ctl;
  Fixture::Options o{.engine = false};
  o.padPort = pad.Path();
  o.wire = [&](Fixture& f, api::Deps& d) {
    ASSERT_TRUE(f.cfg->Update([](config::Config& c) {
      c.bindings = {{"home", "padkey", 0, 0, 3, 1, ""}};
      c.keyActions = {{"3.1", {"mode", "nowplaying"}}};
    }));
    ctl = std::make_unique<control::Controller>(control::Controller::Services{
        f.cfg.get(), &eng, f.scenes.get(), nullptr, nullptr, nullptr, &ctlClock});
    d.Control = ctl.get();
  };
  Fixture fx(o);
  std::mutex mu;
  std::vector<std::string> sent;
  app::Wiring w;
  w.link = fx.link.get();
  w.eng = &eng;
  w.scenes = fx.scenes.get();
  w.cfg = fx.cfg.get();
  w.ctl = ctl.get();
  w.broadcast = [&](const std::string& ev, base::json::Value v) {
    std::lock_guard lk(mu);
    sent.push_back(ev + " " + base::json::Encode(v));
  };
  auto keys = app::wireKeys(w);
  linkStopper stop{fx};
  fx.Start();
  RawConn c(fx.port);
  ASSERT_TRUE(c.Send(std::string("GET /api/events?token=") + api::testing::kToken +
                     " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(c.ReadUntil("event: hello"));
  fx.RunLink();
  ASSERT_TRUE(c.ReadUntil("event: device\ndata: {\"status\":\"connected\""));
  ASSERT_TRUE(pad.SendKey(3, 1));
  ASSERT_TRUE(c.ReadUntil("event: key\ndata: {\"key\":3,\"state\":1}\n\n"));
  ASSERT_TRUE(c.ReadUntil("event: action\ndata: {\"action\":\"home\"}\n\n"));
  // The binding ran before the key action, both on the key task.
  for (int i = 0; i < 10000 && eng.Calls().size() < 2; ++i) std::this_thread::yield();
  EXPECT_EQ(eng.Calls(), (std::vector<std::string>{"mode off", "mode nowplaying"}));
  std::lock_guard lk(mu);
  EXPECT_NE(std::find(sent.begin(), sent.end(), R"(pad.key {"key":3,"state":1})"), sent.end());
  EXPECT_NE(std::find(sent.begin(), sent.end(), R"(pad.action {"action":"home"})"), sent.end());
  EXPECT_EQ(sent[0].rfind("device.status", 0), 0u);
}

// A display whose first notification blocks until released: a key action waiting for a busy
// display engine.
class blockingDisplay : public control::testing::FakeDisplay {
 public:
  base::Status Notify(const std::string& text, base::Duration d) override {
    {
      std::unique_lock lk(m_);
      if (!blocked_) {
        blocked_ = true;
        cv_.notify_all();
        cv_.wait(lk, [this] { return released_; });
      }
    }
    return FakeDisplay::Notify(text, d);
  }
  bool WaitBlocked() {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, std::chrono::seconds(10), [this] { return blocked_; });
  }
  void Release() {
    std::lock_guard lk(m_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool blocked_ = false, released_ = false;
};

// A burst of keys while a key action waits for the display engine: the pad link keeps reading
// (a reply and a hang-up are seen meanwhile), and the keys run after the wait, in order, the
// oldest dropped past the queue's size.
TEST(PadKeys, TheReaderNeverWaitsForAKeyAction) {
  testutil::TempDir dev;
  testutil::FakePad pad(dev.path());
  blockingDisplay eng;
  Fixture::Options o{.engine = false};
  o.padPort = pad.Path();
  Fixture fx(o);
  ASSERT_TRUE(fx.cfg->Update([](config::Config& c) {
    for (int k = 1; k <= 1000; ++k) c.keyActions[std::to_string(k) + ".1"] = {"notify", std::to_string(k)};
  }));
  std::mutex mu;
  std::vector<std::string> lines, statuses;
  auto heardLines = fx.link->OnLine([&](const std::string& dir, const std::string& text) {
    std::lock_guard lk(mu);
    if (dir == "rx") lines.push_back(text);
  });
  auto heardStatus = fx.link->OnInfo([&](const device::Info& i) {
    std::lock_guard lk(mu);
    statuses.push_back(i.Status);
  });
  app::Wiring w;
  w.link = fx.link.get();
  w.eng = &eng;
  w.cfg = fx.cfg.get();
  auto keys = app::wireKeys(w);
  linkStopper stop{fx};
  fx.RunLink();
  ASSERT_TRUE(testutil::Eventually(
      [&] { return fx.link->Info().Status == "connected"; }, std::chrono::seconds(10),
      std::chrono::milliseconds(5)));

  for (int k = 1; k <= 1000; ++k) ASSERT_TRUE(pad.SendKey(k, 1));
  ASSERT_TRUE(eng.WaitBlocked());
  ASSERT_TRUE(pad.SendLine("marker-while-blocked"));
  EXPECT_TRUE(testutil::Eventually(
      [&] {
        std::lock_guard lk(mu);
        return std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
                 return l.find("marker-while-blocked") != std::string::npos;
               }) != lines.end();
      },
      std::chrono::seconds(5), std::chrono::milliseconds(5)));
  pad.HangUp();
  EXPECT_TRUE(testutil::Eventually(
      [&] {
        std::lock_guard lk(mu);
        return !statuses.empty() && statuses.back() != "connected";
      },
      std::chrono::seconds(1), std::chrono::milliseconds(5)))
      << "a hang-up during the wait is noticed at once";

  eng.Release();
  keys->Flush();
  std::vector<int> ran;
  for (const auto& c : eng.Calls()) {
    if (c.rfind("notify ", 0) == 0) ran.push_back(std::stoi(c.substr(7)));
  }
  ASSERT_FALSE(ran.empty());
  EXPECT_EQ(ran.back(), 1000) << "every key frame was read while the action waited";
  EXPECT_TRUE(std::is_sorted(ran.begin(), ran.end()));
  EXPECT_GE(ran.size(), app::KeyWiring::kQueue);
}

}  // namespace
}  // namespace vantorel
