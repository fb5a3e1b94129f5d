/*
 * Drives the agent, message and mail routes through the test fixture over the real server, with
 * the agent desk, the unread state and a mail runner wired in. Agents builds these in member order
 * and points HOME, XDG_CONFIG_HOME and the secret folder at a temporary directory, so installs and
 * stored passwords land there. It also replaces the mail check with one that records each password
 * it is handed. Each test posts and gets JSON through the fixture, then checks the replies, the
 * saved settings and the recorded side effects.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "api/testing/fixture.h"
#include "integ/ai.h"
#include "integ/messages.h"
#include "integ/run.h"
#include "integ/secret.h"
#include "testutil/eventually.h"

namespace vantorel::api {
namespace {

using testing::Fixture;
namespace json = base::json;

// Collects every new message the unread state reports; the mutex guards got against the thread
// that posts it.
struct Recorder : integ::MessageEvents {
  std::mutex mu;
  std::vector<integ::Message> got;
  void NewMessage(const integ::Message& m) override {
    std::lock_guard lk(mu);
    got.push_back(m);
  }
};

// The real server with the agent desk, the unread state and mail pollers whose checks are
// answered in memory.
struct Agents {
  testutil::TempDir home;
  data::Store store;
  Recorder alerts;
  // Declared after store and alerts, which it and messages use, because members are built in the
  // order they are declared.
  integ::AI ai{store, nullptr, [] { return integ::AIOptions{}; }};
  integ::Messages messages{store, &alerts};
  base::CancelSource root;
  std::mutex mu;
  std::vector<std::string> checkedPasswords;
  // The check function stands in for the mail server: it records the password it is handed and
  // reports an empty check, so no connection is made.
  integ::MailRunner mail{
      root.Ctx(),
      store,
      &messages,
      nullptr,
      base::SystemClock(),
      [this](const integ::IMAPOptions&, const std::string&, int64_t, const std::string&,
             const std::string& pw, const std::string&) -> base::Result<integ::MailCheck> {
        std::lock_guard lk(mu);
        checkedPasswords.push_back(pw);
        return integ::MailCheck{};
      }};
  std::unique_ptr<Fixture> f;

  Agents() {
    // The installer's files live under this home.
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", home.File(".config").c_str(), 1);
    // Stored passwords go under the temporary home as well; the destructor sets this back to "".
    integ::SetSecretDir(home.path());
    Fixture::Options o;
    o.engine = true;
    o.extra.AI = &ai;
    o.extra.Messages = &messages;
    o.extra.Mail = &mail;
    // A fixed executable path lets the install texts in the AI report be compared exactly.
    o.extra.Exe = "/opt/vantorel/vantorel-studio";
    o.extra.ScreenNames = [] { return std::vector<std::string>{"Desk", "Now Playing"}; };
    f = std::make_unique<Fixture>(o);
  }
  // The fixture is dropped first, and only then is the root context cancelled to stop the mail
  // runner's tasks.
  ~Agents() {
    f.reset();
    root.Cancel();
    integ::SetSecretDir("");
  }
  // Expects status 200, reporting the path and body when it differs, and returns the parsed reply.
  json::Value get(const std::string& path) {
    auto r = f->Get(path);
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    return *json::Parse(r.body);
  }
  std::string text(const json::Value& v, std::string_view key) {
    const json::Value* m = v.Find(key);
    // "<missing>" stands in for an absent or non-string member, so a failed comparison shows a
    // readable value.
    return m && m->IsString() ? m->AsString() : "<missing>";
  }
};

TEST(AgentRoutes, HookStatusLineAndStatus) {
  Agents a;
  const std::string start = R"({"hook_event_name":"SessionStart","session_id":"s1","cwd":"/w/p"})";
  struct Case {
    std::string query, agent;
  };
  // No query and the claude-code id both log as Claude Code, while Codex is kept as given.
  for (const auto& c : std::vector<Case>{
           {"", "Claude Code"}, {"?agent=claude-code", "Claude Code"}, {"?agent=Codex", "Codex"}}) {
    auto r = a.f->Post("/api/ai/hook" + c.query, start);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "{\"ok\":true}\n");
    EXPECT_EQ(a.ai.Log().back().agent, c.agent) << c.query;
  }
  // An empty hook body and a non-JSON status line each answer 400 with the parser's message.
  auto bad = a.f->Post("/api/ai/hook", "");
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.body.find("hook payload is not JSON"), std::string::npos) << bad.body;
  auto sl = a.f->Post("/api/ai/statusline", "nope");
  EXPECT_EQ(sl.status, 400);
  EXPECT_NE(sl.body.find("status line data is not JSON"), std::string::npos) << sl.body;

  // The key is written "Agent", yet the log still shows Bot as the agent.
  auto st = a.f->Post("/api/ai/status", R"({"Agent":"Bot","state":"working","detail":"x"})");
  EXPECT_EQ(st.status, 200) << st.body;
  EXPECT_EQ(a.ai.Log().back().agent, "Bot");
  EXPECT_EQ(a.f->Post("/api/ai/status", "{").status, 400);
}

TEST(AgentRoutes, ReportInstallAndSettings) {
  Agents a;
  json::Value ai = a.get("/api/ai");
  EXPECT_EQ(a.text(ai, "exe"), "/opt/vantorel/vantorel-studio");
  EXPECT_EQ(a.text(ai, "claudeCodeMcp"),
            "claude mcp add --scope user vantorel -- \"/opt/vantorel/vantorel-studio\" --mcp");
  EXPECT_EQ(a.text(ai, "desktopSnippet"),
            "{\n  \"mcpServers\": {\n    \"vantorel\": { \"command\": "
            "\"/opt/vantorel/vantorel-studio\", \"args\": [\"--mcp\"] }\n  }\n}");
  EXPECT_EQ(a.text(ai, "statusLine"), "none");
  EXPECT_FALSE(ai.Find("hooksInstalled")->AsBool());
  // The report has exactly its eleven members.
  EXPECT_EQ(ai.AsObject().size(), 11u);

  // Target matching is case-sensitive, and the refusal is the exact JSON error.
  auto wrong = a.f->Post("/api/ai/install", R"({"target":"Claude-Code"})");
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.body,
            "{\"error\":\"target must be claude-code, claude-desktop or claude-statusline\"}\n");
  // The hooks install under the temporary HOME, and the reply is the refreshed report plus a
  // backup string.
  auto ok = a.f->Post("/api/ai/install", R"({"target":"claude-code"})");
  ASSERT_EQ(ok.status, 200) << ok.body;
  json::Value after = *json::Parse(ok.body);
  EXPECT_TRUE(after.Find("hooksInstalled")->AsBool());
  EXPECT_TRUE(after.Find("backup")->IsString());

  // Members the form leaves out come back off; a string where a number belongs answers 400.
  auto set = a.f->Post("/api/ai/settings", R"({"popups":true,"doneSeconds":45})");
  ASSERT_EQ(set.status, 200) << set.body;
  // What the form leaves out is off.
  config::AIConfig want = config::AIConfig::AllOff();
  want.popups = true;
  want.doneSeconds = 45;
  EXPECT_EQ(a.f->cfg->Get().ai, want);
  EXPECT_EQ(a.f->Post("/api/ai/settings", R"({"doneSeconds":"x"})").status, 400);
}

TEST(AgentRoutes, McpStatus) {
  Agents a;
  // No pad is attached and the engine is idle; the screen list comes from the fixture's
  // ScreenNames.
  json::Value s = a.get("/api/mcp/status");
  EXPECT_FALSE(s.Find("padConnected")->AsBool());
  EXPECT_EQ(a.text(s, "showing"), "idle");
  EXPECT_EQ(json::Encode(*s.Find("screens")), R"(["Desk","Now Playing"])");
  EXPECT_TRUE(s.Find("aiState")->IsNull());
  // Once the store holds ai.state, its value appears as aiState.
  a.f->values.SetMany("ai", {{"ai.state", "working"}});
  s = a.get("/api/mcp/status");
  EXPECT_EQ(a.text(s, "aiState"), "working");
}

TEST(MessageRoutes, ReportTestClearAndSettings) {
  Agents a;
  // An unknown app id tests with discord.
  EXPECT_EQ(a.f->Post("/api/messages/test", R"({"app":"pager"})").status, 200);
  // An unreadable body also tests with discord.
  EXPECT_EQ(a.f->Post("/api/messages/test", "not json").status, 200);
  {
    std::lock_guard lk(a.alerts.mu);
    ASSERT_EQ(a.alerts.got.size(), 2u);
    EXPECT_EQ(a.alerts.got[0].App, "discord");
    EXPECT_EQ(a.alerts.got[0].Title, "Quill");
    EXPECT_EQ(a.alerts.got[0].Body, "This is a test message from Vantorel Studio");
  }
  // A slack test makes the feed three entries long, with the newest first.
  EXPECT_EQ(a.f->Post("/api/messages/test", R"({"app":"slack"})").status, 200);
  json::Value m = a.get("/api/messages");
  const auto& apps = m.Find("apps")->AsArray();
  // Ten apps are summarised, and discord, listed first, counts its two tests as unread.
  ASSERT_EQ(apps.size(), 10u);
  EXPECT_EQ(apps[0].Find("unread")->AsInt(), 2);
  EXPECT_EQ(a.text(apps[0], "last"), "Quill: This is a test message from Vantorel Studio");
  EXPECT_EQ(m.Find("feed")->AsArray().size(), 3u);
  EXPECT_EQ(a.text(m.Find("feed")->AsArray()[0], "app"), "slack");
  EXPECT_TRUE(m.Find("settings")->Find("enabled")->AsBool());
  EXPECT_TRUE(m.Find("mailStatus")->IsObject());

  // No body clears every app.
  EXPECT_EQ(a.f->Post("/api/messages/clear", "").status, 200);
  m = a.get("/api/messages");
  EXPECT_EQ(m.Find("apps")->AsArray()[0].Find("unread")->AsInt(), 0);
  // Another app's count is zero as well.
  EXPECT_EQ(m.Find("apps")->AsArray()[4].Find("unread")->AsInt(), 0);

  // Only discord's popup is set; its second flag and every member left unset stay off.
  auto set = a.f->Post("/api/messages/settings",
                       R"({"enabled":true,"apps":{"discord":{"popup":true}},"quiet":true})");
  ASSERT_EQ(set.status, 200) << set.body;
  config::MessagesConfig want = config::MessagesConfig::AllOff();
  want.enabled = true;
  want.apps = {{"discord", {true, false}}};
  want.quiet = true;
  EXPECT_EQ(a.f->cfg->Get().messages, want);
  // A JSON array is not a record, so it is refused.
  EXPECT_EQ(a.f->Post("/api/messages/settings", "[]").status, 400);
}

TEST(MailRoutes, SavedPasswordsStayInside) {
  Agents a;
  // The first account has no id or port; the second has id b, port 143 and an empty password.
  auto post = a.f->Post("/api/email", R"({"accounts":[
      {"name":"Work","host":"  imap.example.com ","user":"ann","password":"s3cret!","enabled":true},
      {"id":"b","name":"Old","host":"h","port":143,"user":"bob","password":""}]})");
  ASSERT_EQ(post.status, 200) << post.body;
  auto stored = a.f->cfg->Get().email;
  ASSERT_EQ(stored.size(), 2u);
  // A new account gets a ten-character id, a trimmed host and port 993, and its password is stored
  // with the "dpapi:" prefix rather than as typed.
  EXPECT_EQ(stored[0].id.size(), 10u);
  EXPECT_EQ(stored[0].host, "imap.example.com");
  EXPECT_EQ(stored[0].port, 993);
  EXPECT_EQ(stored[0].password.rfind("dpapi:", 0), 0u);
  EXPECT_EQ(stored[1].port, 143);

  json::Value got = a.get("/api/email");
  const auto& list = got.Find("accounts")->AsArray();
  // A saved password shows as "saved", and an empty one is left out of the reply.
  EXPECT_EQ(a.text(list[0], "password"), "saved");
  EXPECT_EQ(list[1].Find("password"), nullptr);
  EXPECT_TRUE(got.Find("status")->IsObject());

  // Posting the list back unchanged keeps the password; the poller (its own task) signs in
  // with it.
  std::string back = "{\"accounts\":" + json::Encode(*got.Find("accounts")) + "}";
  ASSERT_EQ(a.f->Post("/api/email", back).status, 200);
  EXPECT_EQ(a.f->cfg->Get().email[0].password, stored[0].password);
  // The poller runs as its own task, so the check is awaited rather than expected at once.
  ASSERT_TRUE(testutil::Eventually([&] {
    std::lock_guard lk(a.mu);
    return !a.checkedPasswords.empty();
  }));
  {
    std::lock_guard lk(a.mu);
    // The poller signs in with the password as it was typed, not with the stored form.
    EXPECT_EQ(a.checkedPasswords[0], "s3cret!");
  }

  // A test of the stored account uses the stored password; a missing host is refused.
  auto t = a.f->Post("/api/email/test", R"({"id":"b","host":"","user":"bob","password":"saved"})");
  // Account b has an empty host and is refused before any connection is tried.
  EXPECT_EQ(t.status, 400);
  EXPECT_EQ(t.body, "{\"error\":\"enter the server and user name\"}\n");
  // The first account, posted with "saved", uses its stored password and fails to connect to port
  // 1, and the dial error reaches the reply.
  auto refused = a.f->Post("/api/email/test",
                           R"({"id":")" + stored[0].id +
                               R"(","host":"127.0.0.1","port":1,"user":"ann","password":"saved"})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.find("could not connect to 127.0.0.1: dial tcp 127.0.0.1:1"),
            std::string::npos)
      << refused.body;

  // Left out of the list: gone.
  ASSERT_EQ(a.f->Post("/api/email", R"({"accounts":[]})").status, 200);
  // An empty list removes every stored account.
  EXPECT_TRUE(a.f->cfg->Get().email.empty());
  // accounts must be an array; an object there answers 400.
  EXPECT_EQ(a.f->Post("/api/email", R"({"accounts":{}})").status, 400);
}

}  // namespace
}  // namespace vantorel::api
