// A pad key over a real pad link reaches the controller's bindings, the key-action table, the
// plug-in broadcast and the event stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "api/testing/client.h"
#include "api/testing/fixture.h"
#include "app/wiring.h"
#include "control/control.h"
#include "control/testing/fakes.h"
#include "testutil/fake_pad.h"

namespace vantorel {
namespace {

using api::testing::Fixture;
using api::testing::RawConn;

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
  // The binding ran before the key action, both on the reader's task.
  for (int i = 0; i < 10000 && eng.Calls().size() < 2; ++i) std::this_thread::yield();
  EXPECT_EQ(eng.Calls(), (std::vector<std::string>{"mode off", "mode nowplaying"}));
  std::lock_guard lk(mu);
  EXPECT_NE(std::find(sent.begin(), sent.end(), R"(pad.key {"key":3,"state":1})"), sent.end());
  EXPECT_NE(std::find(sent.begin(), sent.end(), R"(pad.action {"action":"home"})"), sent.end());
  EXPECT_EQ(sent[0].rfind("device.status", 0), 0u);
}

}  // namespace
}  // namespace vantorel
