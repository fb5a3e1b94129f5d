#include "integ/messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "integ/ai.h"
#include "testutil/local_time.h"

namespace vantorel::integ {
namespace {

using namespace std::chrono_literals;

const bool kUTC = (testutil::UseUTC(), true);

struct Recorder : MessageEvents {
  std::vector<Message> got;
  void NewMessage(const Message& m) override { got.push_back(m); }
};

struct Fixture {
  base::FakeClock clock;
  data::Store store{clock};
  Recorder events;
  Messages m{store, &events};

  double num(std::string_view key) { return store.Get(key)->AsDouble(); }
  std::string text(std::string_view key) { return store.Get(key)->AsString(); }
  bool flag(std::string_view key) { return store.Get(key)->AsBool(); }
};

base::WallTime at(int64_t secs) { return base::WallTime(std::chrono::seconds(secs)); }

TEST(Classify, NotificationIdsAndBrowserHosts) {
  struct Case {
    std::string id;
    std::vector<std::string> texts;
    std::string want;  // "" for none
  };
  const std::vector<Case> cases = {
      {"com.squirrel.Discord.Discord", {}, "discord"},
      // Linux names and desktop entries of the same apps.
      {"org.telegram.desktop", {}, "telegram"},
      {"com.slack.Slack", {}, "slack"},
      {"org.mozilla.Thunderbird", {}, "email"},
      {"Chromium", {"Ann", "web.whatsapp.com"}, "whatsapp"},
      {"TelegramDesktop", {}, "telegram"},
      {"38833FF26BA1D.UnigramPreview_g9c9v27vpyspw!App", {}, "telegram"},
      {"microsoft.windowscommunicationsapps_8wekyb3d8bbwe!microsoft.windowslive.mail", {}, "email"},
      {"Claude", {}, "claude"},
      {"OpenAI.ChatGPT-Desktop", {}, "chatgpt"},
      // A browser: the page's host in the texts decides.
      {"Chrome", {"Ann", "hi", "web.whatsapp.com"}, "whatsapp"},
      {"MSEdge", {"Inbox", "via mail.google.com"}, "email"},
      {"Chrome", {"Ann", "hi"}, ""},
      // The same host from an app that is no browser classifies nothing.
      {"Some.Reader", {"web.whatsapp.com"}, ""},
  };
  for (const auto& c : cases) {
    const AppDef* a = classify(c.id, c.texts);
    EXPECT_EQ(a ? a->ID : "", c.want) << c.id;
  }
}

TEST(Classify, Windows) {
  struct Case {
    std::string title, exe, want;
  };
  const std::vector<Case> cases = {
      {"Discord", "discord.exe", "discord"},
      {"(3) Inbox - Gmail - Google Chrome", "chrome.exe", "email"},
      {"WhatsApp - Mozilla Firefox", "firefox.exe", "whatsapp"},
      {"ChatGPT and claude", "msedge.exe", "chatgpt"},
      {"Microsoft Teams - Google Chrome", "chrome.exe", ""},
      {"Messenger", "applicationframehost.exe", "messenger"},
      {"Settings", "applicationframehost.exe", ""},
      {"\u2733 fix tests", "windowsterminal.exe", ""},  // a Claude Code session
      {"Claude", "claude.exe", "claude"},
      {"notes.txt", "notepad.exe", ""},
  };
  for (const auto& c : cases) {
    const AppDef* a = appForWindow(c.title, c.exe, 1);
    EXPECT_EQ(a ? a->ID : "", c.want) << c.title;
  }
}

TEST(TitleCount, Patterns) {
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"(12) Discord", 12},      {"  (4) Slack", 4},  {"Mail - Inbox (3) - Outlook", 3},
      {"inbox(12345) x", 12345}, {"Telegram (7)", 7}, {"Telegram (7)  ", 7},
      {"(12345) Discord", 0},    {"Discord", 0},      {"() x", 0},
      {"a (12345)", 0},          {"(1) x (2)", 1},
  };
  for (const auto& [title, want] : cases) EXPECT_EQ(titleCount(title), want) << title;
}

TEST(OneLine, CollapsesAndCuts) {
  EXPECT_EQ(oneLine("  a \n\t b  ", 10), "a b");
  EXPECT_EQ(oneLine("abcdef", 6), "abcdef");
  EXPECT_EQ(oneLine("abcdefg", 6), "abcde…");
  EXPECT_EQ(oneLine("äöüäöüä", 3), "äö…");
  EXPECT_EQ(oneLine("a\u00A0b", 10), "a b");
}

TEST(Messages, ToastCountsFeedsAndAlerts) {
  Fixture f;
  f.m.Toast("Chrome", {" Ann ", "", "See you", "web.whatsapp.com"}, at(1'700'000'000));
  ASSERT_EQ(f.events.got.size(), 1u);
  const Message& got = f.events.got[0];
  EXPECT_EQ(got.App, "whatsapp");
  EXPECT_EQ(got.AppName, "WhatsApp");
  EXPECT_EQ(got.Title, "Ann");
  EXPECT_EQ(got.Body, "See you");
  EXPECT_EQ(got.Color, "#25D366");
  EXPECT_FALSE(got.Visible);
  EXPECT_EQ(f.num("apps.whatsapp.unread"), 1);
  EXPECT_EQ(f.text("apps.whatsapp.last"), "Ann: See you");
  EXPECT_EQ(f.text("apps.whatsapp.from"), "Ann");
  EXPECT_EQ(f.text("apps.whatsapp.text"), "See you");
  EXPECT_EQ(f.num("messages.unread"), 1);
  EXPECT_EQ(f.num("messages.chat_unread"), 1);
  EXPECT_EQ(f.num("messages.today"), 1);
  EXPECT_EQ(f.text("messages.last"), "WhatsApp · Ann: See you");
  EXPECT_EQ(f.text("messages.feed"), "22:13  WhatsApp · Ann: See you");

  // An unknown sender reaches the alert only.
  f.m.Toast("Vendor.Tool!Main", {"Build done"}, at(1'700'000'010));
  ASSERT_EQ(f.events.got.size(), 2u);
  EXPECT_EQ(f.events.got[1].App, "other");
  EXPECT_EQ(f.events.got[1].AppName, "Main");
  EXPECT_EQ(f.events.got[1].Icon, "bell");
  EXPECT_EQ(f.num("messages.today"), 1);
  EXPECT_EQ(f.m.Feed().size(), 1u);

  // Texts that clean away leave empty title and body.
  f.m.Toast("Vendor.Tool.", {"  "}, at(1'700'000'020));
  EXPECT_EQ(f.events.got[2].AppName, "Vendor.Tool.");
  EXPECT_EQ(f.events.got[2].Title, "");
}

TEST(Messages, AppInFrontSeesItsToasts) {
  Fixture f;
  f.m.Toast("discord", {"a"}, at(100));
  f.m.Toast("discord", {"b"}, at(101));
  EXPECT_EQ(f.num("apps.discord.unread"), 2);
  f.m.Windows({{"Discord", "discord.exe", 7}}, "Discord", "discord.exe", 7);
  EXPECT_EQ(f.num("apps.discord.unread"), 0);
  EXPECT_TRUE(f.flag("apps.discord.running"));
  EXPECT_EQ(f.text("apps.foreground"), "Discord");
  f.m.Toast("discord", {"c"}, at(102));
  EXPECT_TRUE(f.events.got.back().Visible);
  EXPECT_EQ(f.num("apps.discord.unread"), 0);
  EXPECT_EQ(f.m.Feed().size(), 3u);
  // Staying in front does not zero again; leaving and a toast counts.
  f.m.Windows({{"Discord", "discord.exe", 7}}, "x", "code.exe", 9);
  EXPECT_EQ(f.text("apps.foreground"), "Code");
  f.m.Toast("discord", {"d"}, at(103));
  EXPECT_EQ(f.num("apps.discord.unread"), 1);
}

TEST(Messages, UnreadIsTheLargestSource) {
  Fixture f;
  f.m.Windows({{"(2) Telegram", "telegram.exe", 1}, {"Telegram (5)", "telegram.exe", 2}}, "", "",
              0);
  EXPECT_EQ(f.num("apps.telegram.unread"), 5);
  for (int i = 0; i < 7; ++i) f.m.Toast("TelegramDesktop", {"x"}, at(100 + i));
  EXPECT_EQ(f.num("apps.telegram.unread"), 7);
  // Badges of two handlers of one app add up; unknown ids are dropped.
  f.m.Badges({{"TelegramDesktop", 6}, {"Unigram!App", 4}, {"nobody", 50}});
  EXPECT_EQ(f.num("apps.telegram.unread"), 10);
  f.m.Mail(3);
  EXPECT_EQ(f.num("apps.email.unread"), 3);
  EXPECT_EQ(f.num("messages.unread"), 13);
  EXPECT_EQ(f.num("messages.chat_unread"), 10);
  // Claude and ChatGPT count for neither total.
  f.m.Toast("Claude", {"done"}, at(200));
  EXPECT_EQ(f.num("apps.claude.unread"), 1);
  EXPECT_EQ(f.num("messages.unread"), 13);
  f.m.Clear("telegram");
  f.m.Badges({});
  EXPECT_EQ(f.num("apps.telegram.unread"), 5);
  f.m.Clear("");
  EXPECT_EQ(f.num("apps.claude.unread"), 0);
  EXPECT_FALSE(f.m.Running("nope"));
  EXPECT_TRUE(f.m.Running("telegram"));
}

TEST(Messages, FeedKeepsFiftyAndShowsSixNewestByTime) {
  Fixture f;
  for (int i = 0; i < 51; ++i)
    f.m.Toast("slack", {"m" + std::to_string(i)}, at(3600 * 10 + i * 60));
  auto feed = f.m.Feed();
  ASSERT_EQ(feed.size(), 50u);
  EXPECT_EQ(feed.front().Title, "m50");
  EXPECT_EQ(feed.back().Title, "m1");
  std::string lines = f.text("messages.feed");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 5);
  EXPECT_EQ(lines.substr(0, lines.find('\n')), "10:50  Slack · m50");
  // A late arrival with an older time sorts below the newer ones.
  f.m.Toast("slack", {"old"}, at(3600 * 9));
  EXPECT_EQ(f.text("messages.last"), "Slack · m50");

  auto sum = f.m.Summary();
  ASSERT_EQ(sum.size(), 10u);
  EXPECT_EQ(sum[4].App.ID, "slack");
  EXPECT_EQ(sum[4].Last, "old");
  EXPECT_EQ(sum[4].LastAt, int64_t(3600 * 9) * 1000);
  EXPECT_EQ(base::json::Encode(sum[0].ToJSON()),
            R"({"id":"discord","name":"Discord","icon":"chat","color":"#5865F2","chat":true,)"
            R"("running":false,"unread":0,"last":"","foreground":false})");
}

TEST(Messages, TodayRestartsOnANewDay) {
  Fixture f;
  f.m.Toast("slack", {"a"}, at(86400 * 10 + 100));
  f.m.Toast("slack", {"b"}, at(86400 * 10 + 200));
  EXPECT_EQ(f.num("messages.today"), 2);
  f.m.Toast("slack", {"c"}, at(86400 * 11 + 5));
  EXPECT_EQ(f.num("messages.today"), 1);
}

TEST(Messages, MessageJSON) {
  Message m{
      "slack", "Slack",   "Ann", "hi", base::WallTime(std::chrono::milliseconds(1'700'000'000'250)),
      "chat",  "#E01E5A", true};
  EXPECT_EQ(base::json::Encode(m.ToJSON()),
            R"({"app":"slack","appName":"Slack","title":"Ann","body":"hi",)"
            R"("at":"2023-11-14T22:13:20.25Z","icon":"chat","color":"#E01E5A"})");
}

}  // namespace
}  // namespace vantorel::integ
