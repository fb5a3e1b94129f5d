// Desktop notifications through a private session bus: a notification server of our own takes
// the Notify calls, the monitor sees copies of them and the message desk counts them.
#include "integ/notify.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <optional>
#include <thread>

#include "base/file.h"
#include "base/heap.h"
#include "base/process.h"
#include "data/store.h"
#include "integ/messages.h"
#include "media/testing/session_bus.h"
#include "testutil/eventually.h"
#include "testutil/log_lines.h"
#include "testutil/resident.h"
#include "testutil/temp_dir.h"

namespace vantorel::integ {
namespace {

using namespace std::chrono_literals;

sd_bus* connect(const std::string& address) {
  sd_bus* b = nullptr;
  EXPECT_GE(sd_bus_new(&b), 0);
  EXPECT_GE(sd_bus_set_address(b, address.c_str()), 0);
  EXPECT_GE(sd_bus_set_bus_client(b, 1), 0);
  EXPECT_GE(sd_bus_start(b), 0);
  return b;
}

int answerNotify(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "u", 7u);
}

const sd_bus_vtable kServer[] = {SD_BUS_VTABLE_START(0),
                                 SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", answerNotify, 0),
                                 SD_BUS_VTABLE_END};

// The desktop's notification server, as a panel would run it.
struct notificationServer {
  sd_bus* bus = nullptr;
  std::atomic<bool> stop{false};
  std::jthread loop;
  explicit notificationServer(const std::string& address) {
    bus = connect(address);
    EXPECT_GE(sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/Notifications",
                                       "org.freedesktop.Notifications", kServer, nullptr),
              0);
    EXPECT_GE(sd_bus_request_name(bus, "org.freedesktop.Notifications", 0), 0);
    loop = std::jthread([this] {
      while (!stop) {
        if (sd_bus_process(bus, nullptr) > 0) continue;
        sd_bus_wait(bus, 50'000);
      }
    });
  }
  ~notificationServer() {
    stop = true;
    loop.join();
    sd_bus_flush_close_unref(bus);
  }
};

// An app's Notify call; the call's result, an error when no notification server answered.
int call(sd_bus* b, const char* app, const char* entry, const char* summary, const char* body) {
  sd_bus_message* m = nullptr;
  EXPECT_GE(sd_bus_message_new_method_call(b, &m, "org.freedesktop.Notifications",
                                           "/org/freedesktop/Notifications",
                                           "org.freedesktop.Notifications", "Notify"),
            0);
  EXPECT_GE(sd_bus_message_append(m, "susss", app, 0u, "", summary, body), 0);
  EXPECT_GE(sd_bus_message_append(m, "as", 0), 0);
  EXPECT_GE(sd_bus_message_open_container(m, 'a', "{sv}"), 0);
  if (*entry != '\0') {
    EXPECT_GE(sd_bus_message_append(m, "{sv}", "desktop-entry", "s", entry), 0);
  }
  EXPECT_GE(sd_bus_message_append(m, "{sv}", "urgency", "y", uint8_t(1)), 0);
  EXPECT_GE(sd_bus_message_close_container(m), 0);
  EXPECT_GE(sd_bus_message_append(m, "i", -1), 0);
  sd_bus_message* reply = nullptr;
  sd_bus_error err = SD_BUS_ERROR_NULL;
  const int r = sd_bus_call(b, m, 5'000'000, &err, &reply);
  sd_bus_error_free(&err);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(m);
  return r;
}

void notify(sd_bus* b, const char* app, const char* entry, const char* summary, const char* body) {
  ASSERT_GE(call(b, app, entry, summary, body), 0) << "the notification server did not answer";
}

struct recorder : MessageEvents {
  std::mutex mu;
  std::vector<Message> got;
  void NewMessage(const Message& m) override {
    std::lock_guard lk(mu);
    got.push_back(m);
  }
  size_t size() {
    std::lock_guard lk(mu);
    return got.size();
  }
};

// The feeder on a thread of its own until the test ends, however it ends; made once its
// monitor listens.
struct feeding {
  base::CancelSource stop;
  std::jthread thread;
  feeding(Messages& messages, const std::string& address,
          const std::function<bool()>& enabled = nullptr, base::Clock& clock = base::SystemClock())
      : thread([this, &messages, address, enabled, &clock] {
          RunDesktopNotifications(stop.Ctx(), messages, enabled, address, clock);
        }) {
    EXPECT_TRUE(
        testutil::Eventually([&] { return !messages.Status()["notifications"].empty(); }, 10s, 5ms))
        << "the monitor never listened";
  }
  ~feeding() { stop.Cancel(); }  // before the thread is joined
};

TEST(DesktopNotifications, ReachTheMessageDesk) {
  testutil::TempDir dir;
  auto bus = media::testing::SessionBus::Start(dir.path());
  ASSERT_TRUE(bus) << bus.error().What();
  notificationServer server((*bus)->Address());
  data::Store store;
  recorder popups;
  Messages messages(store, &popups);
  feeding watch(messages, (*bus)->Address());
  EXPECT_EQ(messages.Status()["notifications"], "Reading desktop notifications");

  sd_bus* app = connect((*bus)->Address());
  notify(app, "Telegram Desktop", "org.telegram.desktop", "Ann O'Neil & \"co\"",
         "See you <b>at 8</b> & don't be <late>");
  notify(app, "Telegram Desktop", "org.telegram.desktop", "Bob", "Late");
  notify(app, "discord", "", "Carol", "gg");
  sd_bus_flush_close_unref(app);

  // The pop-up is the last thing each arrival reaches, after the feed and the counts.
  ASSERT_TRUE(
      testutil::EventuallyCount([&] { return popups.size(); }, 3, testutil::Reach::Exactly, 10s));
  const auto feed = messages.Feed();
  std::map<std::string, int> perApp;
  for (const auto& m : feed) perApp[m.App]++;
  EXPECT_EQ(perApp, (std::map<std::string, int>{{"telegram", 2}, {"discord", 1}}));
  EXPECT_EQ(store.Get("apps.telegram.unread")->AsDouble(), 2);
  EXPECT_EQ(store.Get("messages.unread")->AsDouble(), 3);
  EXPECT_EQ(store.Get("apps.telegram.from")->AsString(), "Bob");
  // Each reached the pop-up path, the body's markup gone and the texts as they were sent.
  std::lock_guard lk(popups.mu);
  ASSERT_EQ(popups.got.size(), 3u);
  EXPECT_EQ(popups.got[0].Title, "Ann O'Neil & \"co\"");
  EXPECT_EQ(popups.got[0].Body, "See you at 8 & don't be");
}

// Counts the arrivals it stamps, so a test knows what the feeder has read.
struct stampingClock : base::FakeClock {
  using FakeClock::FakeClock;
  mutable std::atomic<int> stamps{0};
  base::WallTime Now() const override {
    ++stamps;
    return FakeClock::Now();
  }
};

// Messages switched off: what comes is held with the time it came, and handed over, in order,
// once they are on again.
TEST(DesktopNotifications, HeldWhileMessagesAreOff) {
  testutil::TempDir dir;
  auto bus = media::testing::SessionBus::Start(dir.path());
  ASSERT_TRUE(bus) << bus.error().What();
  notificationServer server((*bus)->Address());
  data::Store store;
  Messages messages(store, nullptr);
  const base::WallTime first(std::chrono::seconds(1'700'000'000));
  stampingClock clock(first);
  std::atomic<bool> on{false}, offWithOne{false};
  // Asked after each look; the look that read one while off then says "Off". A look that read
  // nothing may have said "Off" before, so the wait below takes both.
  auto enabled = [&] {
    if (!on && clock.stamps > 0) offWithOne = true;
    return on.load();
  };
  feeding watch(messages, (*bus)->Address(), enabled, clock);

  sd_bus* app = connect((*bus)->Address());
  notify(app, "Telegram Desktop", "org.telegram.desktop", "Ann", "while off");
  ASSERT_TRUE(testutil::Eventually(
      [&] { return offWithOne && messages.Status()["notifications"] == "Off"; }, 10s, 5ms));
  EXPECT_EQ(clock.stamps, 1);
  EXPECT_EQ(messages.Status()["notifications"], "Off");
  EXPECT_TRUE(messages.Feed().empty());
  EXPECT_EQ(store.Get("messages.unread")->AsDouble(), 0);

  clock.Advance(1min);
  on = true;
  notify(app, "Telegram Desktop", "org.telegram.desktop", "Bob", "now on");
  sd_bus_flush_close_unref(app);
  // The counts are written after each arrival joins the feed: two unread is Bob's write done.
  ASSERT_TRUE(testutil::Eventually([&] { return store.Get("messages.unread")->AsDouble() == 2; },
                                   10s, 5ms));
  const auto feed = messages.Feed();  // newest first
  ASSERT_EQ(feed.size(), 2u);
  EXPECT_EQ(feed[0].Title, "Bob");
  EXPECT_EQ(feed[0].At, first + 1min);
  EXPECT_EQ(feed[1].Title, "Ann");
  EXPECT_EQ(feed[1].At, first);
  EXPECT_EQ(store.Get("apps.telegram.unread")->AsDouble(), 2);
  EXPECT_EQ(store.Get("messages.unread")->AsDouble(), 2);
  EXPECT_EQ(messages.Status()["notifications"], "Reading desktop notifications");
}

// Any program of the user may send calls of many megabytes. Held while the desk is off, they
// keep only what the desk would show of them, and once it is on they arrive with their names cut
// at a character boundary; an app name missing, the desktop entry names it, cut the same.
// A notification server and the feeder on a private bus, messages off until a test turns them on.
class HeldWhileOff : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = media::testing::SessionBus::Start(dir_.path());
    ASSERT_TRUE(started) << started.error().What();
    bus_ = std::move(*started);
    server_.emplace(bus_->Address());
    watch_.emplace(
        messages, bus_->Address(), [this] { return on.load(); }, clock);
  }
  sd_bus* connectApp() { return connect(bus_->Address()); }

  testutil::TempDir dir_;
  std::unique_ptr<media::testing::SessionBus> bus_;
  std::optional<notificationServer> server_;
  data::Store store;
  recorder popups;
  Messages messages{store, &popups};
  stampingClock clock{base::WallTime(std::chrono::seconds(1'700'000'000))};
  std::atomic<bool> on{false};
  std::optional<feeding> watch_;
};

TEST_F(HeldWhileOff, KeepNoLongNames) {
  base::TuneHeap();  // as the program starts: large blocks freed go back at once
  constexpr size_t kMiB = 1u << 20;
  constexpr int kCalls = 20;

  // "ab", then three-byte characters: the bound falls inside one of them.
  std::string big = "ab";
  while (big.size() < 8 * kMiB) big += "源";
  std::string cut = "ab";
  while (cut.size() + 3 <= kMaxNotificationApp) cut += "源";
  sd_bus* app = connectApp();
  const size_t before = testutil::resident().now;
  for (int i = 0; i < kCalls; ++i) {
    const std::string summary = "n" + std::to_string(i);
    if (i % 2 == 0) {
      notify(app, big.c_str(), "", summary.c_str(), "b");
    } else {
      notify(app, "", big.c_str(), summary.c_str(), "b");
    }
  }
  ASSERT_TRUE(testutil::Eventually(
      [&] { return clock.stamps == kCalls && messages.Status()["notifications"] == "Off"; }, 120s,
      5ms));
  const size_t after = testutil::resident().now;
  EXPECT_LT(after, before + 64 * kMiB)
      << "held " << kCalls << " calls of 8 MiB names: +" << (after - before) / kMiB << " MiB";
  EXPECT_EQ(popups.size(), 0u);

  on = true;
  notify(app, "discord", "", "on", "b");
  sd_bus_flush_close_unref(app);
  ASSERT_TRUE(testutil::Eventually([&] { return popups.size() == kCalls + 1; }, 10s, 5ms));
  std::lock_guard lk(popups.mu);
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(popups.got[i].Title, "n" + std::to_string(i));
    EXPECT_EQ(popups.got[i].AppName, cut) << i;
  }
  EXPECT_EQ(popups.got[kCalls].App, "discord");
}

// What is held is counted as the texts came, not as their markup escapes: a hundred of full
// length whose every character escapes five times longer are all held, the newest hundred of
// more, in order.
TEST_F(HeldWhileOff, KeepTheNewestHundredWhateverTheirTextsEscapeTo) {
  sd_bus* app = connectApp();
  const std::string escaped(kMaxNotificationText, '&');
  constexpr size_t kSent = 110;
  constexpr size_t kHeld = WPNReader::kToastLimit;
  for (size_t i = 0; i < kSent; ++i) {
    const std::string summary = "n" + std::to_string(i) + " " + escaped;
    notify(app, "app", "", summary.c_str(), escaped.c_str());
  }
  ASSERT_TRUE(testutil::Eventually([&] { return clock.stamps == int(kSent); }, 30s, 5ms));
  on = true;
  // The held ones go over at the next look; one sent after them shows that no more come.
  ASSERT_TRUE(
      testutil::EventuallyCount([&] { return popups.size(); }, kHeld, testutil::Reach::AtLeast));
  notify(app, "app", "", "on", "b");
  sd_bus_flush_close_unref(app);
  ASSERT_TRUE(testutil::Eventually(
      [&] {
        std::lock_guard lk(popups.mu);
        return !popups.got.empty() && popups.got.back().Title == "on";
      },
      10s, 5ms));
  std::lock_guard lk(popups.mu);
  ASSERT_EQ(popups.got.size() - 1, kHeld);
  for (size_t k = 0; k < kHeld; ++k) {
    const std::string want = "n" + std::to_string(kSent - kHeld + k) + " &&&";
    EXPECT_TRUE(popups.got[k].Title.starts_with(want)) << k << ": " << popups.got[k].Title;
    EXPECT_TRUE(popups.got[k].Body.starts_with("&&&")) << k << ": " << popups.got[k].Body;
  }
}

// With no notification server the bus answers the call itself and the monitor never sees it,
// as the desktop shows nothing either. Copies reach the monitor in the bus's order, so once the
// next call is in, the first would be in too.
TEST(DesktopNotifications, ACallNoServerOwnsIsNotSeen) {
  testutil::TempDir dir;
  auto bus = media::testing::SessionBus::Start(dir.path());
  ASSERT_TRUE(bus) << bus.error().What();
  data::Store store;
  Messages messages(store, nullptr);
  feeding watch(messages, (*bus)->Address());
  sd_bus* app = connect((*bus)->Address());
  EXPECT_LT(call(app, "Telegram Desktop", "org.telegram.desktop", "Ann", "nobody shows this"), 0);
  notificationServer server((*bus)->Address());
  notify(app, "Telegram Desktop", "org.telegram.desktop", "Bob", "shown");
  sd_bus_flush_close_unref(app);
  ASSERT_TRUE(testutil::Eventually([&] { return !messages.Feed().empty(); }, 10s, 5ms));
  std::vector<std::string> titles;
  for (const auto& m : messages.Feed()) titles.push_back(m.Title);
  EXPECT_EQ(titles, std::vector<std::string>{"Bob"});
}

// A bus whose policy refuses monitoring: one line, and the task ends (no retries).
TEST(DesktopNotifications, ABusThatRefusesMonitoringIsOneLine) {
  testutil::TempDir dir;
  const std::string conf = dir.File("bus.conf");
  ASSERT_TRUE(base::WriteFileAtomic(
      conf,
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig><type>session</type><listen>unix:path=" +
          dir.File("bus") +
          "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
          "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
          "<deny send_interface=\"org.freedesktop.DBus.Monitoring\"/></policy></busconfig>\n",
      0600));
  auto daemon = base::Process::Start(
      {.argv = {"dbus-daemon", "--config-file=" + conf, "--nofork", "--print-address=1"},
       .pipe_stdin = false,
       .death_signal = SIGKILL});
  ASSERT_TRUE(daemon);
  std::string address;
  char c;
  while (true) {
    auto n = (*daemon)->Read(&c, 1);
    ASSERT_TRUE(n && *n == 1) << "dbus-daemon ended";
    if (c == '\n') break;
    address += c;
  }
  testutil::LogLines logs;
  data::Store store;
  Messages messages(store, nullptr);
  RunDesktopNotifications(base::Context(), messages, nullptr, address);
  ASSERT_EQ(logs.With("notifications: ").size(), 1u);
  EXPECT_NE(logs.With("notifications: ")[0].find("refused"), std::string::npos)
      << logs.With("notifications: ")[0];
  (*daemon)->Kill();
  (*daemon)->Wait();
}

TEST(DesktopNotifications, NoBusIsOneLine) {
  testutil::TempDir dir;
  testutil::LogLines logs;
  data::Store store;
  Messages messages(store, nullptr);
  RunDesktopNotifications(base::Context(), messages, nullptr, "unix:path=" + dir.File("none"));
  EXPECT_EQ(logs.With("notifications: ").size(), 1u);
  EXPECT_EQ(messages.Status()["notifications"].rfind("no session bus", 0), 0u)
      << messages.Status()["notifications"];
}

}  // namespace
}  // namespace vantorel::integ
