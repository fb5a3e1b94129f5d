// Every door where a text from outside comes in cuts it there: a 9 MiB text sent through any of
// them leaves the event streams open and getting values, the state reply small and the log
// short. The doors run as the program runs them: a plug-in on the host's real pipe, a player on
// a private session bus read by the real reader child, the reader's lines from a real process,
// the notification and window entries, a mail check, the AI desk, a web source and the weather
// from a loopback server.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "api/testing/client.h"
#include "api/testing/fixture.h"
#include "base/file.h"
#include "base/json.h"
#include "base/log.h"
#include "data/http_source.h"
#include "data/testing/task_thread.h"
#include "data/weather.h"
#include "integ/ai.h"
#include "integ/messages.h"
#include "integ/notify.h"
#include "integ/run.h"
#include "integ/secret.h"
#include "integ/toast.h"
#include "media/builtin.h"
#include "media/hub.h"
#include "media/testing/fake_player.h"
#include "media/testing/session_bus.h"
#include "plugins/host.h"
#include "plugins/testing/fakes.h"
#include "plugins/testing/runtime_dir.h"
#include "proto/frames.h"
#include "testutil/eventually.h"
#include "testutil/http_server.h"

namespace vantorel {
namespace {

namespace json = base::json;
using namespace std::chrono_literals;
using api::testing::Fixture;
using api::testing::RawConn;

constexpr size_t kMiB = 1u << 20;

// Builds the event-stream request by hand so the raw connection reads the stream's bytes as they
// arrive.
std::string streamRequest() {
  return std::string("GET /api/events?token=") + api::testing::kToken +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// A JSON text member holding text, without a second copy of the text beside the result.
std::string member(std::string_view name, const std::string& text) {
  // The name goes in unescaped, so it must need no escaping; the text is encoded straight onto the
  // end of out.
  std::string out = "\"" + std::string(name) + "\":";
  json::EncodeString(out, text, false);
  return out;
}

TEST(OutsideText, EveryDoorCutsItsTexts) {
  testutil::TempDir logs;
  // Logging goes to a file in a temporary folder rather than stderr, so each door's share of the
  // log can be measured by the file's growth.
  base::SetLogToStderr(false);
  base::SetupLogging(logs.path());
  const std::string logFile = base::LogPath();
  // With no log file the size checks at the end of each door would measure nothing.
  ASSERT_FALSE(logFile.empty());

  plugins::testing::RuntimeDir rt;
  base::FakeClock clock;  // the doors' own clock; the fixture's runs the API's timers
  std::unique_ptr<media::Hub> hub;
  std::unique_ptr<integ::Messages> messages;
  std::unique_ptr<integ::AI> ai;
  Fixture::Options o;
  o.engine = false;
  // Builds the hub, the messages and the AI desk on the fixture's own values store and hands them
  // to the API before it starts. The unique_ptrs are declared before f, so they outlive it.
  o.wire = [&](Fixture& f, api::Deps& d) {
    hub = std::make_unique<media::Hub>(f.values, clock);
    messages = std::make_unique<integ::Messages>(f.values, nullptr);
    ai = std::make_unique<integ::AI>(
        f.values, nullptr, [] { return integ::AIOptions{}; }, clock);
    d.Hub = hub.get();
    d.Messages = messages.get();
    d.AI = ai.get();
  };
  Fixture f(o);
  f.Start();
  // The host reaches the same hub through HubService, so a plug-in's track lands where titleIn and
  // the stream look.
  plugins::HubService hubService(*hub);
  plugins::testing::FakeEngine engine;
  plugins::Host host(
      "1.0.2", f.values, &hubService, [] { return device::Info{}; }, &engine,
      [] { return std::vector<display::Scene>{}; }, plugins::Extras{}, clock);
  // hostLife is cancelled at the end, before Stop and wait, to end the host's sessions.
  base::CancelSource hostLife;
  host.Start(hostLife.Ctx());

  testutil::LoopbackServer web;
  std::mutex webMu;
  std::string page, forecast = R"({"current":{"time":"2025-03-14T10:15"}})";
  // Both handlers read under webMu because the web-source door rewrites page while the server
  // thread may be serving it.
  web.server().Get("/page", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lk(webMu);
    res.set_content(page, "application/json");
  });
  web.server().Get("/v1/forecast", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lk(webMu);
    res.set_content(forecast, "application/json");
  });
  web.Start();

  // 9 MiB of x: well past the 1 MiB that the state reply and each door's log growth must stay
  // under.
  const std::string big(9 * kMiB, 'x');
  // Texts the store would hold cut: they begin with the big text's letters.
  const auto stored = [&](const std::string& key) {
    // Counts a key as stored when it holds a string with four x's in a row; its length is not
    // checked.
    const auto v = f.values.Get(key);
    return v && v->IsString() && v->AsString().find("xxxx") != std::string::npos;
  };
  // Waits up to 30 s because two doors reach the hub through a child process.
  const auto titleIn = [&] {
    return testutil::Eventually([&] { return hub->Current().track.Title.starts_with("xxxx"); },
                                30s);
  };

  // Sends the big text through the door and, once the program has taken it in, calls check
  // while the text is still current.
  using Check = std::function<void()>;
  struct door {
    const char* name;
    std::function<void(const Check& check)> send;
  };
  const door doors[] = {
      {"plug-in track",
       [&](const Check& check) {
         auto c = plugins::testing::Client::Dial();
         // Title, artist and album each carry the whole 9 MiB, so this one frame holds over 27 MiB
         // of text.
         c.Send(proto::kEvent, "{\"event\":\"media.track_changed\",\"track\":{" +
                                   member("title", big) + "," + member("artist", big) + "," +
                                   member("album", big) +
                                   ",\"state\":\"playing\",\"artworkBase64\":\"iVBORw0KGgo=\"}}");
         c.Sync();
         ASSERT_TRUE(titleIn());
         check();
         // Waiting for no sessions keeps the next door from starting while this plug-in is still
         // attached.
         c.Close();
         EXPECT_TRUE(testutil::Eventually([&] { return host.Sessions().empty(); }));
       }},
      {"session-bus player",
       [&](const Check& check) {
         testutil::TempDir dir;
         // A private bus in a temporary folder; the fake player and the reader child both get its
         // address, so only this player is seen.
         auto bus = media::testing::SessionBus::Start(dir.path());
         ASSERT_TRUE(bus) << bus.error().What();
         media::testing::PlayerState st;
         st.title = big;  // the reader's line holds at most 16 MiB
         auto player = media::testing::FakePlayer::Start((*bus)->Address(), "bigplayer", st);
         ASSERT_TRUE(player) << player.error().What();
         auto reader = std::make_shared<media::Builtin>(
             *hub,
             media::BuiltinOptions{.argv = {READER_CHILD_PATH},
                                   .env = {"DBUS_SESSION_BUS_ADDRESS=" + (*bus)->Address()}},
             clock);
         data::testing::TaskThread task([&](const base::Context& ctx) { reader->Run(ctx); });
         ASSERT_TRUE(titleIn());
         check();
       }},
      {"media reader's lines",
       [&](const Check& check) {
         testutil::TempDir dir;
         // One line ending in a newline, as the reader child prints its lines.
         const std::string line = "{" + member("title", big) +
                                  ",\"state\":\"Playing\",\"artworkBase64\":\"iVBORw0KGgo=\"}\n";
         EXPECT_TRUE(base::WriteFileAtomic(dir.File("line"), line, 0644));
         // The shell prints the file, then sleeps so the process stays alive while check runs.
         // busPresent answers true because no session bus runs for this door.
         auto reader = std::make_shared<media::Builtin>(
             *hub,
             media::BuiltinOptions{.argv = {"/bin/sh", "-c", "/bin/cat \"$0\"; exec /bin/sleep 600",
                                            dir.File("line")},
                                   .busPresent = [] { return true; }},
             clock);
         data::testing::TaskThread task([&](const base::Context& ctx) { reader->Run(ctx); });
         ASSERT_TRUE(titleIn());
         check();
       }},
      {"notification",
       [&](const Check& check) {
         // As the bus watcher hands one over.
         messages->Toast("com.slack." + big,
                         integ::ToastTexts(integ::NotificationPayload(big, big)), clock.Now());
         ASSERT_TRUE(stored("messages.last"));
         check();
       }},
      {"mail subject",
       [&](const Check& check) {
         // The last argument answers each mail check with one unread mail whose sender and subject
         // are the big text.
         integ::MailRunner mail(
             f.root.Ctx(), f.values, messages.get(), nullptr, clock,
             [&](const integ::IMAPOptions&, const std::string&, int64_t, const std::string&,
                 const std::string&, const std::string&) -> base::Result<integ::MailCheck> {
               return integ::MailCheck{.Unread = 1, .UID = 1, .From = big, .Subject = big};
             });
         config::EmailAccount a;
         a.id = "m";
         a.name = "Mail";
         a.host = "127.0.0.1";
         a.user = "u";
         a.password = *integ::Protect("s3cret");
         a.enabled = true;
         // Applying the one enabled account starts its checks; its id m gives the key
         // email.m.subject that the wait looks for.
         mail.Apply({a});
         ASSERT_TRUE(testutil::Eventually([&] { return stored("email.m.subject"); }));
         check();
       }},
      {"AI status",
       [&](const Check& check) {
         // The big text reaches the AI desk three ways: a status set directly, a status line and a
         // hook event. Only a non-empty log is required before check.
         ai->SetStatus(big, "working", big, big);
         EXPECT_TRUE(ai->StatusLine("{" + member("session_id", big) + ",\"model\":{" +
                                    member("display_name", big) + "}}"));
         EXPECT_TRUE(ai->HookEvent("Claude Code", "{" + member("session_id", big) + "," +
                                                      member("cwd", big) + "," +
                                                      member("hook_event_name", "Notification") +
                                                      "," + member("message", big) + "}"));
         ASSERT_FALSE(ai->Log().empty());
         check();
       }},
      {"window title",
       [&](const Check& check) {
         messages->Windows({integ::Window{big, big, 1}}, big, big, 1);
         ASSERT_TRUE(stored("apps.foreground_title"));
         check();
       }},
      {"web source",
       [&](const Check& check) {
         {
           std::lock_guard lk(webMu);
           // Rewritten under webMu because the server thread may be reading page.
           page = "{" + member("v", big) + "}";
         }
         data::HTTPSource src;
         src.ID = "s";
         src.URL = web.URL("/page");
         src.Interval = 60;
         src.Fields = {{"v", "v"}};
         src.Enabled = true;
         // The source sleeps on its own fake clock, so WaitForSleepers(1) returns once its first
         // fetch is over and it waits for the next poll. Its _error key must exist by then.
         base::FakeClock sourceClock;
         data::testing::TaskThread task([&](const base::Context& ctx) {
           data::RunHTTPSource(ctx, f.values, src, sourceClock);
         });
         ASSERT_TRUE(sourceClock.WaitForSleepers(1));
         ASSERT_TRUE(f.values.Get("custom.s._error"));
         check();
       }},
      {"weather place",
       [&](const Check& check) {
         data::WeatherConfig cfg;
         // The big text comes in as the city in the weather settings; the forecast itself is the
         // small page from the loopback server.
         EXPECT_TRUE(data::WeatherConfigFromJSON(
             *json::Parse("{\"enabled\":true,\"lat\":52.5,\"lon\":13.4," + member("city", big) +
                          "}"),
             "weather", cfg));
         auto w = data::NewWeather(f.values, cfg, {.forecast = web.URL("")}, clock);
         data::testing::TaskThread task([&](const base::Context& ctx) { w->Run(ctx); });
         // Waits for either the city or an error, then asserts the city so that a failure prints
         // the weather error.
         ASSERT_TRUE(testutil::Eventually(
             [&] { return stored("weather.city") || f.values.Get("weather.error").has_value(); }));
         ASSERT_TRUE(stored("weather.city"))
             << json::Encode(f.values.Get("weather.error").value_or(json::Value()));
         check();
       }},
  };
  // Each door bumps mark, so the values event it waits for cannot be one sent for an earlier door.
  int mark = 0;
  for (const auto& d : doors) {
    SCOPED_TRACE(d.name);
    // A fresh stream for each door, read up to hello, so what follows shows the stream still
    // working after that door's text.
    RawConn s(f.port);
    ASSERT_TRUE(s.Send(streamRequest()));
    ASSERT_TRUE(s.ReadUntil("event: hello"));
    const auto logBefore = std::filesystem::file_size(logFile);
    bool checked = false;
    d.send([&] {
      checked = true;
      // The stream is open and gets the next values event, with the text in the store.
      f.values.SetMany("system", {{"zz.mark", double(++mark)}});
      // The event is held on the fixture's clock; once exactly one 250 ms wait is pending,
      // advancing by 250 ms releases it.
      ASSERT_TRUE(testutil::Eventually(
          [&] { return f.clock.Waits() == std::vector<base::Duration>{250ms}; }));
      f.clock.Advance(250ms);
      // Reading up to the mark's number and the blank line that ends the event shows the stream
      // carried values past the big text.
      EXPECT_TRUE(s.ReadUntil("\"zz.mark\":" + std::to_string(mark) + "}\n\n"));
      EXPECT_FALSE(s.Eof());
      const auto state = f.Get("/api/state");
      EXPECT_EQ(state.status, 200);
      // Under 1 MiB against a 9 MiB text: the state reply holds only the cut texts.
      EXPECT_LT(state.body.size(), 1 * kMiB);
    });
    // False when send returned early, for example because an assertion failed before check was
    // called.
    EXPECT_TRUE(checked);
    // The log may grow by less than 1 MiB for a 9 MiB text.
    EXPECT_LT(std::filesystem::file_size(logFile) - logBefore, 1 * kMiB);
  }
  // The host is cancelled, stopped and waited on while the hub and fixture it uses are still
  // alive.
  hostLife.Cancel();
  host.Stop();
  host.wait();
}

}  // namespace
}  // namespace vantorel
