#include "integ/run.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "integ/secret.h"
#include "testutil/eventually.h"
#include "testutil/temp_dir.h"

namespace vantorel::integ {
namespace {

using namespace std::chrono_literals;

struct Recorder : MessageEvents {
  base::Chan<Message> got{64};
  void NewMessage(const Message& m) override { got.TrySend(m); }
};

TEST(MailRunner, Intervals) {
  const std::vector<std::pair<int64_t, int64_t>> cases = {{0, 60}, {10, 30}, {45, 45}, {-5, 30}};
  for (const auto& [in, want] : cases) {
    config::EmailAccount a;
    a.interval = in;
    EXPECT_EQ(mailInterval(a), std::chrono::seconds(want)) << in;
  }
}

// A mail check that answers from a script per host and reports each call.
struct Script {
  std::mutex mu;
  std::map<std::string, std::deque<base::Result<MailCheck>>> answers;
  base::Chan<std::string> calls{64};
  std::vector<std::string> passwords;

  MailRunner::Check fn() {
    return [this](const IMAPOptions&, const std::string& host, int64_t, const std::string&,
                  const std::string& pw, const std::string&) -> base::Result<MailCheck> {
      base::Result<MailCheck> r = MailCheck{};
      {
        std::lock_guard lk(mu);
        passwords.push_back(pw);
        auto& q = answers[host];
        if (!q.empty()) {
          r = q.front();
          q.pop_front();
        }
      }
      calls.TrySend(host);
      return r;
    };
  }
  void add(const std::string& host, base::Result<MailCheck> r) {
    std::lock_guard lk(mu);
    answers[host].push_back(std::move(r));
  }
};

MailCheck found(int64_t n, int64_t uid, std::string from = "Ann", std::string subject = "Hi") {
  return MailCheck{n, uid, std::move(from), std::move(subject)};
}

config::EmailAccount account(std::string id, std::string host, bool popup = true) {
  config::EmailAccount a;
  a.id = id;
  a.name = "Work " + id;
  a.host = host;
  a.user = "u";
  a.enabled = true;
  a.popup = popup;
  return a;
}

struct Runner {
  base::FakeClock clock{base::WallTime(std::chrono::hours(24 * 365 * 50) + 9h + 5min)};
  data::Store store{clock};
  Recorder events;
  Messages messages{store, nullptr};
  Script script;
  base::CancelSource root;
  std::unique_ptr<MailRunner> runner =
      std::make_unique<MailRunner>(root.Ctx(), store, &messages, &events, clock, script.fn());

  // Waits for the next check of a host and for the task to go back to sleep.
  void checked(const std::string& host, size_t sleepers = 1) {
    auto h = script.calls.Receive(base::Context());
    ASSERT_TRUE(h);
    EXPECT_EQ(*h, host);
    ASSERT_TRUE(clock.WaitForSleepers(sleepers));
  }
  std::optional<double> num(std::string_view k) { return store.Number(k); }
};

TEST(MailRunner, PollsPublishesAndAlertsOnNewerMail) {
  ::setenv("TZ", "UTC", 1);
  Runner r;
  r.script.add("a.example", found(2, 5));
  r.script.add("a.example", found(3, 7, "Bob", "Lunch"));
  r.script.add("a.example", found(3, 7));
  r.script.add("a.example", base::Fail("could not connect to a.example: i/o timeout"));
  auto off = account("off", "b.example");
  off.enabled = false;
  auto noUser = account("nouser", "c.example");
  noUser.user = "";
  r.runner->Apply({account("a", "a.example"), off, account("nohost", ""), noUser});
  r.checked("a.example");
  EXPECT_EQ(r.runner->Status(),
            (std::map<std::string, std::string>{{"a", "OK · 2 unread · checked 09:05"}}));
  EXPECT_EQ(r.num("email.a.unread"), 2);
  EXPECT_EQ(r.store.Get("email.a.from")->AsString(), "Ann");
  EXPECT_EQ(r.store.Get("email.a.unread")->AsDouble(), 2);
  EXPECT_EQ(r.num("email.unread"), 2);
  EXPECT_FALSE(r.events.got.TryReceive());  // the first check never alerts

  r.clock.Advance(60s);
  r.checked("a.example");
  auto m = r.events.got.TryReceive();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->App, "email");
  EXPECT_EQ(m->AppName, "Work a");
  EXPECT_EQ(m->Title, "Bob");
  EXPECT_EQ(m->Body, "Lunch");
  EXPECT_EQ(m->Color, "#F59E0B");
  EXPECT_FALSE(m->Visible);
  EXPECT_TRUE(r.messages.Feed().empty());

  r.clock.Advance(60s);
  r.checked("a.example");
  EXPECT_FALSE(r.events.got.TryReceive());  // same newest message

  // A failed check keeps the last values.
  r.clock.Advance(60s);
  r.checked("a.example");
  EXPECT_EQ(r.runner->Status().at("a"), "could not connect to a.example: i/o timeout");
  EXPECT_EQ(r.num("email.a.unread"), 3);

  // The total reaches the mail app of the unread state.
  r.runner.reset();
  EXPECT_EQ(r.num("apps.email.unread"), 3);
}

TEST(MailRunner, ApplyKeepsRestartsAndStops) {
  Runner r;
  auto a = account("a", "a.example");
  r.script.add("a.example", found(1, 5));
  r.runner->Apply({a});
  r.checked("a.example");

  // Unchanged: the same task goes on (it still remembers UID 5 and alerts on 6).
  r.runner->Apply({a});
  r.script.add("a.example", found(2, 6));
  r.clock.Advance(60s);
  r.checked("a.example");
  EXPECT_TRUE(r.events.got.TryReceive());

  // Changing only popup restarts it: the fresh task's first check does not alert.
  a.popup = false;
  a.interval = 45;
  r.script.add("a.example", found(3, 9));
  r.runner->Apply({a});
  r.checked("a.example");
  // The replaced task may still count as asleep until its own thread sees the cancel, so the
  // fresh task's values are awaited rather than assumed.
  EXPECT_TRUE(testutil::Eventually([&] { return r.num("email.a.unread") == 3; },
                                   std::chrono::seconds(10), std::chrono::milliseconds(2)));
  EXPECT_FALSE(r.events.got.TryReceive());

  // Removed: values, status and its share of the total go at once.
  r.runner->Apply({});
  EXPECT_FALSE(r.store.Get("email.a.unread"));
  EXPECT_FALSE(r.store.Get("email.a.subject"));
  EXPECT_EQ(r.num("email.unread"), 0);
  EXPECT_TRUE(r.runner->Status().empty());
}

TEST(MailRunner, DamagedPasswordStopsTheAccount) {
  Runner r;
  auto a = account("a", "a.example");
  a.password = "dpapi:%%%%";
  r.runner->Apply({a});
  r.runner.reset();  // joins the task, which ended at once
  EXPECT_FALSE(r.script.calls.TryReceive());
}

TEST(MailRunner, ProtectedPasswordIsUsedInPlain) {
  testutil::TempDir dir;
  SetSecretDir(dir.path());
  Runner r;
  auto a = account("a", "a.example");
  a.password = *Protect("s3cret");
  r.runner->Apply({a});
  r.checked("a.example");
  std::lock_guard lk(r.script.mu);
  EXPECT_EQ(r.script.passwords, std::vector<std::string>{"s3cret"});
  SetSecretDir("");
}

TEST(TestMail, NeedsHostAndUser) {
  config::EmailAccount a;
  a.host = "  ";
  a.user = "u";
  EXPECT_EQ(TestMail(a).error().What(), "enter the server and user name");
  a.host = "h";
  a.user = "";
  EXPECT_EQ(TestMail(a).error().What(), "enter the server and user name");
  a.password = "dpapi:!!";
  EXPECT_EQ(TestMail(a).error().What(), "stored password is damaged");
}

// A scan task on the fake clock: each tick starts with the enabled function, which reports it.
struct Scan {
  base::FakeClock clock;
  data::Store store{clock};
  Recorder events;
  Messages messages{store, &events};
  base::CancelSource stop;
  base::Chan<int> ticks{64};
  std::atomic<bool> on{true};
  std::jthread th;

  std::function<bool()> enabled() {
    return [this] {
      ticks.TrySend(1);
      return on.load();
    };
  }
  void tick() {
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(2s);
    ASSERT_TRUE(ticks.Receive(base::Context()));
    ASSERT_TRUE(clock.WaitForSleepers(1));  // the pass is over
  }
  ~Scan() {
    stop.Cancel();
    if (th.joinable()) th.join();
  }
};

TEST(RunToasts, PollsWhileEnabled) {
  testutil::TempDir dir;
  std::string db = dir.File("wpn.db");
  auto sql = [&](const std::string& s) {
    FILE* p = ::popen(("sqlite3 -batch '" + db + "' >/dev/null").c_str(), "w");
    std::fputs(s.c_str(), p);
    ASSERT_EQ(::pclose(p), 0);
  };
  sql("CREATE TABLE NotificationHandler(RecordId INTEGER PRIMARY KEY, PrimaryId TEXT);"
      "CREATE TABLE Notification(Id INTEGER PRIMARY KEY, HandlerId INTEGER, Type TEXT, Payload "
      "BLOB, ArrivalTime INTEGER);"
      "INSERT INTO NotificationHandler VALUES(1,'com.squirrel.Discord.Discord');"
      "INSERT INTO Notification VALUES(1,1,'toast','<toast><text>old</text></toast>',0);"
      "INSERT INTO Notification VALUES(2,1,'badge','<badge value=\"4\"/>',0);");
  Scan s;
  WPNReader reader(db, dir.File("copy"), s.clock);
  s.th = std::jthread([&] { RunToasts(s.stop.Ctx(), s.messages, s.enabled(), reader, s.clock); });
  s.tick();
  EXPECT_EQ(s.messages.Status().at("notifications"), "Reading Windows notifications");
  EXPECT_EQ(s.store.Number("apps.discord.unread"), 4);  // badges only on the first read
  EXPECT_FALSE(s.events.got.TryReceive());

  s.on = false;
  sql("INSERT INTO Notification VALUES(3,1,'toast',"
      "'<toast><text>Ann</text><text>hi &amp; bye</text></toast>',0);");
  s.tick();
  EXPECT_EQ(s.messages.Status().at("notifications"), "Off");
  EXPECT_FALSE(s.events.got.TryReceive());

  s.on = true;
  s.tick();
  auto m = s.events.got.TryReceive();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->App, "discord");
  EXPECT_EQ(m->Title, "Ann");
  EXPECT_EQ(m->Body, "hi & bye");
  EXPECT_EQ(m->At, s.clock.Now());  // arrival time 0 is the time of the poll

  // A reader error becomes the status text.
  ASSERT_EQ(std::remove(db.c_str()), 0);
  s.tick();
  EXPECT_EQ(s.messages.Status().at("notifications"), "Windows notification database not found");
}

TEST(WindowsTick, FeedsMessagesAndTheDesk) {
  base::FakeClock clock;
  data::Store store{clock};
  Recorder events;
  Messages messages{store, &events};
  AI ai(
      store, nullptr, [] { return AIOptions{}; }, clock);
  bool on = true;
  WindowList list;
  int listed = 0;
  auto tick = WindowsTick(
      messages, &ai, [&] { return on; }, clock,
      [&] {
        ++listed;
        return list;
      });
  list.Windows = {{"(4) Slack", "slack.exe", 10}, {"ChatGPT", "chatgpt.exe", 11}};
  list.FgTitle = "ChatGPT";
  list.FgExe = "chatgpt.exe";
  list.FgPID = 11;
  tick();
  EXPECT_EQ(store.Number("apps.slack.unread"), 4);
  EXPECT_EQ(store.Get("apps.foreground")->AsString(), "ChatGPT");
  EXPECT_EQ(store.Get("ai.front")->AsString(), "chatgpt");

  // An empty scan changes nothing.
  list = {};
  tick();
  EXPECT_EQ(store.Number("apps.slack.unread"), 4);

  // Switched off: the windows are not even listed.
  on = false;
  list.Windows = {{"Discord", "discord.exe", 3}};
  list.FgExe = "discord.exe";
  tick();
  EXPECT_EQ(listed, 2);
  EXPECT_EQ(store.Get("apps.discord.running")->AsBool(), false);
}

}  // namespace
}  // namespace vantorel::integ
