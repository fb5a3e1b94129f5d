#include "integ/messages.h"

#include <algorithm>
#include <ctime>

#include "base/text.h"
#include "base/unicode_case.h"
#include "integ/ai.h"
#include "integ/ai_apps.h"
#include "integ/toast.h"

namespace vantorel::integ {

namespace json = base::json;

namespace {

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "(digits)" at s[i] with 1..maxDigits digits; the number and the index after ')'.
bool parenNumber(std::string_view s, size_t i, size_t maxDigits, int64_t& n, size_t& end) {
  if (i >= s.size() || s[i] != '(') return false;
  size_t j = i + 1;
  int64_t v = 0;
  while (j < s.size() && isDigit(s[j]) && j - i - 1 < maxDigits) v = v * 10 + (s[j++] - '0');
  size_t digits = j - i - 1;
  if (digits == 0 || j >= s.size() || s[j] != ')') return false;
  n = v;
  end = j + 1;
  return true;
}

std::tm localTm(base::WallTime t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

const std::vector<std::string_view> kBrowsers = {"brave.exe",  "opera.exe",   "chrome.exe",
                                                 "msedge.exe", "firefox.exe", "vivaldi.exe"};

// The name of an app that no row knows: the tail of its notification id.
std::string otherName(std::string_view appID) {
  size_t p = appID.find_last_of("!\\.");
  if (p == std::string_view::npos || p + 1 == appID.size()) return std::string(appID);
  return std::string(appID.substr(p + 1));
}

}  // namespace

json::Value Message::ToJSON() const {
  return json::Record({{"app", App},
                       {"appName", AppName},
                       {"title", Title},
                       {"body", Body},
                       {"at", base::FormatRFC3339(At, true)},
                       {"icon", Icon},
                       {"color", Color}});
}

std::string combinedText(const Message& m) {
  if (m.Body.empty()) return m.Title;
  if (m.Title.empty()) return m.Body;
  return m.Title + ": " + m.Body;
}

json::Value AppSummary::ToJSON() const {
  json::Value v = App.ToJSON();
  auto& o = v.AsObject();
  o.Append("running", Running);
  o.Append("unread", Unread);
  o.Append("last", Last);
  if (LastAt != 0) o.Append("lastAt", LastAt);
  o.Append("foreground", Foreground);
  return v;
}

const AppDef* classify(std::string_view appID, const std::vector<std::string>& texts) {
  std::string id = base::LowerText(appID);
  for (const auto& a : KnownApps()) {
    for (const auto& k : a.Keys) {
      if (contains(id, k)) return &a;
    }
  }
  static const std::vector<std::string_view> browsers = {"chrome",  "chromium", "edge",
                                                         "firefox", "brave",    "opera"};
  bool browser = std::any_of(browsers.begin(), browsers.end(),
                             [&](std::string_view b) { return contains(id, b); });
  if (!browser) return nullptr;
  std::string joined;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) joined.push_back(' ');
    joined += texts[i];
  }
  joined = base::LowerText(joined);
  for (const auto& a : KnownApps()) {
    for (const auto& h : a.Web) {
      if (contains(joined, h)) return &a;
    }
  }
  return nullptr;
}

const AppDef* appForWindow(std::string_view title, std::string_view exe, int64_t) {
  if (IsClaudeCodeWindow(title, exe)) return nullptr;
  for (const auto& a : KnownApps()) {
    for (const auto& e : a.Exes) {
      if (e == exe) return &a;
    }
  }
  std::string t = base::LowerText(title);
  if (std::find(kBrowsers.begin(), kBrowsers.end(), exe) != kBrowsers.end()) {
    static const std::vector<std::pair<std::string_view, std::string_view>> words = {
        {"gmail", "email"},     {"outlook", "email"},     {"whatsapp", "whatsapp"},
        {"discord", "discord"}, {"telegram", "telegram"}, {"slack", "slack"},
        {"chatgpt", "chatgpt"}, {"claude", "claude"}};
    for (const auto& [w, id] : words) {
      if (contains(t, w)) return FindApp(id);
    }
    return nullptr;
  }
  if (exe == "applicationframehost.exe") {
    for (const auto& a : KnownApps()) {
      if (contains(t, base::LowerText(a.Name))) return &a;
    }
  }
  return nullptr;
}

int64_t titleCount(std::string_view title) {
  int64_t n = 0;
  size_t end = 0;
  // (12) at the start, after optional white space
  size_t i = 0;
  while (i < title.size() && isSpace(title[i])) ++i;
  if (parenNumber(title, i, 4, n, end)) return n;
  // Inbox (3) anywhere
  for (size_t p = 0; p + 5 <= title.size(); ++p) {
    if (!base::EqualFoldASCII(title.substr(p, 5), "inbox")) continue;
    size_t j = p + 5;
    while (j < title.size() && isSpace(title[j])) ++j;
    if (parenNumber(title, j, 5, n, end)) return n;
  }
  // (7) at the end, before optional white space
  size_t e = title.size();
  while (e > 0 && isSpace(title[e - 1])) --e;
  if (e >= 3 && title[e - 1] == ')') {
    size_t open = title.rfind('(', e - 1);
    if (open != std::string_view::npos && parenNumber(title, open, 4, n, end) && end == e) {
      return n;
    }
  }
  return 0;
}

Messages::Messages(data::Store& store, MessageEvents* events) : store_(store), events_(events) {
  for (const auto& a : KnownApps()) {
    apps_[a.ID] = appState{};
    store_.Describe("apps." + a.ID + ".unread", a.Name + " unread", "");
    store_.Describe("apps." + a.ID + ".running", a.Name + " open", "");
    store_.Describe("apps." + a.ID + ".last", a.Name + " latest message", "");
  }
  store_.Describe("messages.unread", "Unread chats + mail", "");
  store_.Describe("messages.chat_unread", "Unread chats", "");
  store_.Describe("messages.last", "Latest message", "");
  store_.Describe("messages.feed", "Recent messages", "");
  store_.Describe("messages.today", "Messages today", "");
  store_.Describe("apps.foreground", "App in front", "");
  store_.Describe("apps.foreground_title", "Window in front", "");
  publish();
}

int64_t Messages::unread(const appState& s) {
  return std::max({s.notif, s.titleCount, s.badge, s.mail});
}

void Messages::Toast(std::string_view appID, const std::vector<std::string>& whole,
                     base::WallTime at) {
  // Every notification source comes through here.
  appID = base::CutUTF8(appID, kMaxNotificationApp);
  std::vector<std::string> texts;
  texts.reserve(whole.size());
  for (const auto& t : whole) texts.emplace_back(base::CutUTF8(t, kMaxNotificationText));
  const AppDef* def = classify(appID, texts);
  AppDef other;
  if (def == nullptr) {
    other = AppDef{"other", otherName(appID), "bell", "#94A3B8", {}, {}, {}, false};
  }
  const AppDef& app = def ? *def : other;

  std::vector<std::string> kept;
  for (const auto& t : texts) {
    std::string s(base::TrimSpace(t));
    if (s.empty()) continue;
    std::string low = base::LowerText(s);
    bool host = false;
    for (const auto& a : KnownApps()) {
      for (const auto& h : a.Web) host = host || low == h;
    }
    if (!host) kept.push_back(std::move(s));
  }

  Message m;
  m.App = app.ID;
  m.AppName = app.Name;
  m.Icon = app.Icon;
  m.Color = app.Color;
  m.At = at;
  if (!kept.empty()) {
    m.Title = oneLine(kept[0], 80);
    std::string body;
    for (size_t i = 1; i < kept.size(); ++i) {
      if (i > 1) body += " · ";
      body += kept[i];
    }
    m.Body = oneLine(body, 300);
  }

  {
    std::lock_guard lk(mu_);
    if (def != nullptr) {
      auto& st = apps_[app.ID];
      m.Visible = st.foreground;
      if (!st.foreground) ++st.notif;
      st.last = m;
      st.hasLast = true;
      feed_.push_back(m);
      if (feed_.size() > kFeedMax) feed_.erase(feed_.begin(), feed_.end() - kFeedMax);
      int day = localTm(at).tm_yday + 1;
      if (day != todayDay_) {
        todayDay_ = day;
        today_ = 0;
      }
      ++today_;
    }
  }
  publish();
  if (events_ != nullptr) events_->NewMessage(m);
}

void Messages::Badges(const std::map<std::string, int64_t>& badges) {
  std::map<std::string, int64_t, std::less<>> sums;
  for (const auto& [id, n] : badges) {
    if (const AppDef* a = classify(id, {})) sums[a->ID] += n;
  }
  bool changed = false;
  {
    std::lock_guard lk(mu_);
    for (auto& [id, st] : apps_) {
      auto it = sums.find(id);
      int64_t b = it == sums.end() ? 0 : it->second;
      if (st.badge != b) changed = true;
      st.badge = b;
    }
  }
  if (changed) publish();
}

void Messages::Windows(const std::vector<Window>& windows, std::string_view fgTitle,
                       std::string_view fgExe, int64_t fgPID) {
  std::map<std::string, int64_t, std::less<>> seen;  // app -> largest title count
  for (const auto& w : windows) {
    if (const AppDef* a = appForWindow(w.Title, w.Exe, w.PID)) {
      auto [it, _] = seen.emplace(a->ID, 0);
      it->second = std::max(it->second, titleCount(w.Title));
    }
  }
  const AppDef* fg = appForWindow(fgTitle, fgExe, fgPID);
  std::string fgName;
  if (fg != nullptr) {
    fgName = fg->Name;
  } else {
    std::string_view e = fgExe;
    if (e.size() >= 4 && e.substr(e.size() - 4) == ".exe") e.remove_suffix(4);
    if (!e.empty()) {
      base::Rune r = base::DecodeRune(e, 0);
      fgName = base::UpperText(e.substr(0, r.len)) + std::string(e.substr(r.len));
    }
  }
  {
    std::lock_guard lk(mu_);
    for (auto& [id, st] : apps_) {
      auto it = seen.find(id);
      st.running = it != seen.end();
      st.titleCount = st.running ? it->second : 0;
      bool front = fg != nullptr && fg->ID == id;
      if (front && !st.foreground) st.notif = 0;
      st.foreground = front;
    }
    fgName_ = fgName;
    fgTitle_ = oneLine(fgTitle, 80);
  }
  publish();
}

void Messages::Mail(int64_t n) {
  {
    std::lock_guard lk(mu_);
    apps_["email"].mail = n;
  }
  publish();
}

void Messages::Clear(std::string_view app) {
  {
    std::lock_guard lk(mu_);
    for (auto& [id, st] : apps_) {
      if (app.empty() || id == app) st.notif = 0;
    }
  }
  publish();
}

bool Messages::Running(std::string_view app) const {
  std::lock_guard lk(mu_);
  auto it = apps_.find(app);
  return it != apps_.end() && it->second.running;
}

std::vector<AppSummary> Messages::Summary() const {
  std::lock_guard lk(mu_);
  std::vector<AppSummary> out;
  for (const auto& a : KnownApps()) {
    const appState& st = apps_.find(a.ID)->second;
    AppSummary s;
    s.App = a;
    s.Running = st.running;
    s.Foreground = st.foreground;
    s.Unread = unread(st);
    if (st.hasLast && !base::IsZeroTime(st.last.At) && st.last.At != base::WallTime{}) {
      s.Last = combinedText(st.last);
      s.LastAt = base::UnixMillis(st.last.At);
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<Message> Messages::Feed() const {
  std::lock_guard lk(mu_);
  return std::vector<Message>(feed_.rbegin(), feed_.rend());
}

void Messages::SetStatus(std::string_view source, std::string_view text) {
  std::lock_guard lk(mu_);
  status_[std::string(source)] = std::string(text);
}

std::map<std::string, std::string> Messages::Status() const {
  std::lock_guard lk(mu_);
  return std::map<std::string, std::string>(status_.begin(), status_.end());
}

void Messages::publish() {
  data::Batch b;
  {
    std::lock_guard lk(mu_);
    int64_t all = 0, chat = 0;
    for (const auto& a : KnownApps()) {
      const appState& st = apps_.find(a.ID)->second;
      int64_t u = unread(st);
      std::string p = "apps." + a.ID + ".";
      b[p + "unread"] = double(u);
      b[p + "running"] = st.running;
      b[p + "last"] = st.hasLast ? combinedText(st.last) : std::string();
      b[p + "from"] = st.last.Title;
      b[p + "text"] = st.last.Body;
      if (a.ID == "claude" || a.ID == "chatgpt") continue;
      all += u;
      if (a.Chat) chat += u;
    }
    b["messages.unread"] = double(all);
    b["messages.chat_unread"] = double(chat);
    b["messages.today"] = double(today_);
    std::vector<Message> sorted = feed_;
    // Equal times keep their feed order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Message& x, const Message& y) { return x.At > y.At; });
    std::string lines;
    for (size_t i = 0; i < sorted.size() && i < 6; ++i) {
      if (i) lines.push_back('\n');
      lines += base::FormatLocalHHMM(sorted[i].At) + "  " + sorted[i].AppName + " · " +
               oneLine(combinedText(sorted[i]), 70);
    }
    b["messages.feed"] = lines;
    b["messages.last"] = sorted.empty()
                             ? std::string()
                             : sorted[0].AppName + " · " + oneLine(combinedText(sorted[0]), 120);
    b["apps.foreground"] = fgName_;
    b["apps.foreground_title"] = fgTitle_;
  }
  store_.SetMany("messages", b);
}

}  // namespace vantorel::integ
