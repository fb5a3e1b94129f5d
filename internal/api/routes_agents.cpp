// Agents, messages and mail: the routes only forward to the agent desk, the unread state, the
// mail pollers, the installer and the settings.
#include <optional>

#include "api/api.h"
#include "base/json_outside.h"
#include "base/text.h"
#include "config/store.h"
#include "data/store.h"
#include "device/manager.h"
#include "display/check/fields.h"
#include "display/engine/engine.h"
#include "display/scene_store.h"
#include "integ/ai.h"
#include "integ/install.h"
#include "integ/mail_accounts.h"
#include "integ/messages.h"
#include "integ/run.h"

namespace vantorel::api {

namespace json = base::json;

namespace {

// 2u << 20 is 2,097,152 bytes. Hook and status-line bodies are cut to this length before they are
// handed on.
constexpr size_t kMaxHookBody = 2u << 20;

// {"app"} when it can be read; anything else is no app.
std::string appOf(const Request& req) {
  // A body that does not parse, or has no "app" string, leaves app empty. Callers pass "" on,
  // which clears every app or tests with the default app.
  auto v = parseBody(req.body);
  std::string app;
  if (v) json::Fields(*v).Get("app", app);
  return app;
}

// Iterating a std::map gives the JSON object its keys in sorted order.
json::Value stringMap(const std::map<std::string, std::string>& m) {
  json::Object o;
  for (const auto& [k, v] : m) o.Append(k, v);
  return json::Value(std::move(o));
}

// The executable path in a JSON string with backslashes and quotes escaped.
std::string desktopSnippet(const std::string& exe) {
  // Only backslash and double quote are escaped, so C:\Apps\v.exe appears as C:\\Apps\\v.exe
  // inside the JSON text.
  std::string q;
  for (char c : exe) {
    if (c == '\\' || c == '"') q.push_back('\\');
    q.push_back(c);
  }
  return "{\n  \"mcpServers\": {\n    \"vantorel\": { \"command\": \"" + q +
         "\", \"args\": [\"--mcp\"] }\n  }\n}";
}

// A payload past the bound of values answers 413, as a body past it does.
base::Error tooMuchJSON(const base::Error& e) {
  // Any other error keeps its own detail, so statusOf still gives 400 unless a status was attached
  // to it.
  return json::PastValueBound(e) ? httpErr(413, e.What()) : e;
}

}  // namespace

base::Result<Reply> Server::postAiHook(integ::AI& agents, const Request& req) {
  std::string agent = req.Query("agent");
  // A missing agent query and the claude-code id both log as "Claude Code"; any other value is
  // logged as given.
  if (agent.empty() || agent == "claude-code") agent = "Claude Code";
  std::string_view body = std::string_view(req.body).substr(0, kMaxHookBody);
  // A payload that will not parse comes back from HookEvent as an error and answers 400 with its
  // text.
  if (auto st = agents.HookEvent(agent, body); !st) return base::Fail(tooMuchJSON(st.error()));
  return Reply();
}

base::Result<Reply> Server::postAiStatusline(integ::AI& agents, const Request& req) {
  std::string_view body = std::string_view(req.body).substr(0, kMaxHookBody);
  if (auto st = agents.StatusLine(body); !st) return base::Fail(tooMuchJSON(st.error()));
  return Reply();
}

base::Result<Reply> Server::postAiStatus(const Request& req) {
  std::string agent, state, detail, project;
  auto st = readRecord(req, [&](json::Fields& f) {
    f.Get("agent", agent).Get("state", state).Get("detail", detail).Get("project", project);
  });
  if (!st) return base::Fail(st.error());
  // Without the agent desk, the record is still read and checked but then dropped, and the route
  // answers ok.
  if (d_.AI != nullptr) d_.AI->SetStatus(agent, state, detail, project);
  return Reply();
}

base::Result<Reply> Server::getAi(const Request&) { return Reply(aiState()); }

json::Value Server::aiState() const {
  // The settings are read afresh on every call, so a reply right after postAiSettings shows the
  // values just saved.
  const config::AIConfig settings = settingsNow().ai;
  json::Array log;
  if (d_.AI != nullptr) {
    for (const auto& e : d_.AI->Log()) log.push_back(e.ToJSON());
  }
  // Eleven members. The install states and paths are asked of integ on each call, so a report made
  // after an install shows that install.
  return json::Record({
      {"settings", config::AIConfigToJSON(settings)},
      {"log", std::move(log)},
      {"hooksInstalled", integ::ClaudeHooksInstalled()},
      {"statusLine", integ::ClaudeStatusLineState()},
      {"statusLineChained", integ::PreviousStatusLine()},
      {"desktopInstalled", integ::ClaudeDesktopInstalled()},
      {"settingsPath", integ::ClaudeSettingsPath()},
      {"desktopPath", integ::ClaudeDesktopConfigPath()},
      {"exe", d_.Exe},
      {"claudeCodeMcp", "claude mcp add --scope user vantorel -- \"" + d_.Exe + "\" --mcp"},
      {"desktopSnippet", desktopSnippet(d_.Exe)},
  });
}

base::Result<Reply> Server::postAiInstall(const Request& req) {
  std::string target;
  bool remove = false, force = false;
  auto st = readRecord(req, [&](json::Fields& f) {
    f.Get("target", target).Get("remove", remove).Get("force", force);
  });
  if (!st) return base::Fail(st.error());
  // Starts as an empty string so that each branch below assigns it; the unknown-target branch
  // returns before it is read.
  base::Result<std::string> backup = std::string();
  // Targets are matched exactly, case included, so "Claude-Code" is refused.
  if (target == "claude-code") {
    backup = integ::InstallClaudeHooks(d_.Exe, remove);
  } else if (target == "claude-desktop") {
    backup = integ::InstallClaudeDesktop(d_.Exe, remove);
  } else if (target == "claude-statusline") {
    backup = integ::InstallClaudeStatusLine(d_.Exe, remove);
  } else {
    return base::Fail("target must be claude-code, claude-desktop or claude-statusline");
  }
  if (!backup) return base::Fail(backup.error());
  // The reply is the whole AI report with the backup path appended, so one answer is enough to
  // redraw the page.
  json::Value v = aiState();
  v.AsObject().Append("backup", *backup);
  return Reply(std::move(v));
}

base::Result<Reply> Server::postAiSettings(const Request& req) {
  // The form sends the whole record: what it leaves out is off.
  config::AIConfig c = config::AIConfig::AllOff();
  auto st = readRecord(req, [&](json::Fields& f) { config::ReadAIConfig(f, c); });
  if (!st) return base::Fail(st.error());
  // With no settings store the record is still parsed and checked but not kept, and the reply
  // shows the current settings.
  if (d_.Config != nullptr) {
    auto saved =
        d_.Config->Update([&](config::Config& cfg) { cfg.ai = c; }, config::Store::OnFail::Drop);
    if (!saved) return base::Fail(saved.error());
  }
  return Reply(aiState());
}

base::Result<Reply> Server::getMcpStatus(const Request&) {
  const device::Info info = padInfo();
  const display::Status status = engineStatus();
  // Any mode kind other than "scene" is reported as it is, for example "idle"; a scene becomes
  // screen "Desk".
  std::string showing = status.Mode.Kind;
  if (showing == "scene") showing = "screen \"" + status.SceneName + "\"";
  std::vector<std::string> screens;
  if (d_.ScreenNames) screens = d_.ScreenNames();
  json::Value aiNow;
  if (d_.Store != nullptr) {
    // aiState stays JSON null when there is no store or the store has no "ai.state" value.
    if (auto v = d_.Store->Get("ai.state")) aiNow = *v;
  }
  // padConnected is true only for the exact status "connected".
  return Reply(json::Record({{"padConnected", info.Status == "connected"},
                             {"model", info.Model},
                             {"firmware", info.Firmware},
                             {"showing", showing},
                             {"screens", json::Strings(screens)},
                             {"aiState", std::move(aiNow)}}));
}

base::Result<Reply> Server::getMessages(const Request&) {
  json::Array apps, feed;
  std::map<std::string, std::string> status, mailStatus;
  // Each part stays empty when its service is absent, so the reply always has the same members.
  if (d_.Messages != nullptr) {
    for (const auto& s : d_.Messages->Summary()) apps.push_back(s.ToJSON());
    for (const auto& m : d_.Messages->Feed()) feed.push_back(m.ToJSON());
    status = d_.Messages->Status();
  }
  if (d_.Mail != nullptr) mailStatus = d_.Mail->Status();
  const config::MessagesConfig settings = settingsNow().messages;
  return Reply(json::Record({{"apps", std::move(apps)},
                             {"feed", std::move(feed)},
                             {"status", stringMap(status)},
                             {"settings", config::MessagesConfigToJSON(settings)},
                             {"mailStatus", stringMap(mailStatus)}}));
}

base::Result<Reply> Server::postMessagesSettings(const Request& req) {
  // The form sends the whole record: what it leaves out is off.
  config::MessagesConfig m = config::MessagesConfig::AllOff();
  auto st = readRecord(req, [&](json::Fields& f) { config::ReadMessagesConfig(f, m); });
  if (!st) return base::Fail(st.error());
  if (d_.Config != nullptr) {
    auto saved =
        d_.Config->Update([&](config::Config& c) { c.messages = m; }, config::Store::OnFail::Drop);
    if (!saved) return base::Fail(saved.error());
  }
  return Reply();
}

base::Result<Reply> Server::postMessagesClear(const Request& req) {
  // An empty app, which comes from an empty or unreadable body, is passed to Clear as it is.
  if (d_.Messages != nullptr) d_.Messages->Clear(appOf(req));
  return Reply();
}

base::Result<Reply> Server::postMessagesTest(const Request& req) {
  const integ::AppDef* app = integ::FindApp(appOf(req));
  // An unknown or missing app id falls back to discord, and the toast goes out under that app's
  // first key.
  if (app == nullptr) app = integ::FindApp("discord");
  if (d_.Messages != nullptr) {
    d_.Messages->Toast(app->Keys.front(), {"Quill", "This is a test message from Vantorel Studio"},
                       clock_.Now());
  }
  return Reply();
}

base::Result<Reply> Server::getEmail(const Request&) {
  const std::vector<config::EmailAccount> accounts = settingsNow().email;
  json::Array list;
  // MaskPasswords runs before encoding; the tests see a saved password as "saved" and an empty one
  // left out.
  for (const auto& a : integ::MaskPasswords(accounts))
    list.push_back(config::EmailAccountToJSON(a));
  std::map<std::string, std::string> status;
  if (d_.Mail != nullptr) status = d_.Mail->Status();
  return Reply(json::Record({{"accounts", std::move(list)}, {"status", stringMap(status)}}));
}

base::Result<Reply> Server::postEmail(const Request& req) {
  std::vector<config::EmailAccount> incoming;
  auto st = readRecord(req, [&](json::Fields& f) {
    // Each array element is read with its own Fields and path, so an error names the element it
    // came from; the element's status is returned to the array walk.
    f.Array("accounts", [&](const json::Value& e, const std::string& path) -> base::Status {
      config::EmailAccount a;
      json::Fields g(e, path);
      config::ReadEmailAccount(g, a);
      if (!g.ok()) return g.Status();
      incoming.push_back(std::move(a));
      return base::Ok();
    });
  });
  if (!st) return base::Fail(st.error());
  const std::vector<config::EmailAccount> stored = settingsNow().email;
  // Merges the posted list with the stored one: new accounts get ids from display::NewID, and a
  // password posted back as "saved" keeps the stored one.
  auto list = integ::AccountsToSave(std::move(incoming), stored, display::NewID);
  if (!list) return base::Fail(list.error());
  if (d_.Config != nullptr) {
    // A list the settings could not hold is not applied either.
    auto saved =
        d_.Config->Update([&](config::Config& c) { c.email = *list; }, config::Store::OnFail::Drop);
    if (!saved) return base::Fail(saved.error());
  }
  // The pollers get the list only after it has been saved, or at once when there is no settings
  // store.
  if (d_.Mail != nullptr) d_.Mail->Apply(*list);
  return Reply();
}

base::Result<Reply> Server::postEmailTest(const Request& req) {
  config::EmailAccount a;
  auto st = readRecord(req, [&](json::Fields& f) { config::ReadEmailAccount(f, a); });
  if (!st) return base::Fail(st.error());
  const std::vector<config::EmailAccount> stored = settingsNow().email;
  // WithStoredPassword lets a posted "saved" stand for the stored account's password, matched by
  // id. The check runs under the request's context.
  auto r = integ::TestMail(integ::WithStoredPassword(std::move(a), stored), req.ctx);
  if (!r) return base::Fail(r.error());
  // A failed connection or check comes back as a plain error and so answers 400 with its text.
  return Reply(json::Record({{"unread", r->Unread}, {"from", r->From}, {"subject", r->Subject}}));
}

}  // namespace vantorel::api
