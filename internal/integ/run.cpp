#include "integ/run.h"

#include <fmt/format.h>

#include <ctime>

#include "base/log.h"
#include "base/text.h"
#include "base/ticker.h"
#include "integ/secret.h"

namespace vantorel::integ {

std::function<void()> WindowsTick(Messages& messages, AI* ai, std::function<bool()> enabled,
                                  base::Clock& clock, std::function<WindowList()> list) {
  return [&messages, ai, enabled = std::move(enabled), &clock, list = std::move(list)] {
    if (enabled && !enabled()) return;
    WindowList w = list();
    if (w.Windows.empty() && w.FgExe.empty()) return;
    messages.Windows(w.Windows, w.FgTitle, w.FgExe, w.FgPID);
    bool claude = messages.Running("claude");
    bool chatgpt = messages.Running("chatgpt");
    if (ai != nullptr) {
      Window fg{w.FgTitle, w.FgExe, w.FgPID};
      ai->Apps(SeeWindows(w.Windows, fg, claude, chatgpt), clock.Now());
    }
  };
}

void RunToasts(const base::Context& ctx, Messages& messages, const std::function<bool()>& enabled,
               WPNReader& reader, base::Clock& clock) {
  std::string logged;
  base::runTicker(ctx, clock, kScanPeriod, [&] {
    if (enabled && !enabled()) {
      messages.SetStatus("notifications", "Off");
      return;
    }
    auto r = reader.Poll();
    if (!r) {
      std::string text = r.error().What();
      if (text != logged) {
        base::Logf("notifications: {}", text);
        logged = text;
      }
      messages.SetStatus("notifications", text);
      return;
    }
    messages.SetStatus("notifications", "Reading Windows notifications");
    logged.clear();
    for (const auto& t : r->Toasts) messages.Toast(t.AppID, ToastTexts(t.Payload), t.At);
    if (r->Badges) messages.Badges(*r->Badges);
  });
}

void RunToasts(const base::Context& ctx, Messages& messages, const std::function<bool()>& enabled,
               const std::string& dataDir) {
  RunPlatformToasts(ctx, messages, enabled, dataDir);
}

base::Result<MailCheck> TestMail(const config::EmailAccount& a, const base::Context& ctx) {
  auto pw = Unprotect(a.password);
  if (!pw) return base::Fail(pw.error());
  if (base::TrimSpace(a.host).empty() || base::TrimSpace(a.user).empty()) {
    return base::Fail("enter the server and user name");
  }
  IMAPOptions opts;
  opts.ctx = ctx;
  return CheckIMAP(opts, a.host, a.port, a.user, *pw, a.folder);
}

namespace {

std::string signature(const config::EmailAccount& a) {
  return base::json::Encode(base::json::Record({{"id", a.id},
                                                {"name", a.name},
                                                {"host", a.host},
                                                {"port", a.port},
                                                {"user", a.user},
                                                {"password", a.password},
                                                {"folder", a.folder},
                                                {"enabled", a.enabled},
                                                {"interval", a.interval},
                                                {"popup", a.popup}}));
}

}  // namespace

base::Duration mailInterval(const config::EmailAccount& a) {
  if (a.interval == 0) return std::chrono::seconds(60);
  return std::chrono::seconds(std::max<int64_t>(a.interval, 30));
}

MailRunner::MailRunner(base::Context root, data::Store& store, Messages* messages,
                       MessageEvents* events, base::Clock& clock, Check check)
    : root_(root),
      store_(store),
      messages_(messages),
      events_(events),
      clock_(clock),
      check_(check ? std::move(check)
                   : Check([](const IMAPOptions& o, const std::string& h, int64_t p,
                              const std::string& u, const std::string& pw,
                              const std::string& f) { return CheckIMAP(o, h, p, u, pw, f); })) {
  store_.Describe("email.unread", "Unread mail (all accounts)", "");
}

MailRunner::~MailRunner() {
  root_.Cancel();
  tasks_.Wait();
}

void MailRunner::Apply(const std::vector<config::EmailAccount>& accounts) {
  std::map<std::string, config::EmailAccount> wanted;
  for (const auto& a : accounts) {
    if (a.enabled && !a.id.empty() && !a.host.empty() && !a.user.empty()) wanted[a.id] = a;
  }
  // One Apply at a time; readers of the status only wait for the short steps under mu_.
  std::lock_guard applying(applyMu_);
  std::vector<std::string> gone;
  std::unique_lock lk(mu_);
  for (auto it = cancel_.begin(); it != cancel_.end();) {
    const std::string& id = it->first;
    auto w = wanted.find(id);
    if (w != wanted.end() && sig_[id] == signature(w->second)) {
      ++it;
      continue;
    }
    it->second->Cancel();
    sig_.erase(id);
    unread_.erase(id);
    status_.erase(id);
    gone.push_back("email." + id + ".");
    it = cancel_.erase(it);
  }
  publishTotal();
  lk.unlock();
  // The values of stopped accounts go in one pass outside the lock, before a restarted
  // account's fresh task can write its own.
  store_.DeletePrefixes(std::move(gone));
  lk.lock();
  for (const auto& [id, a] : wanted) {
    if (cancel_.count(id)) continue;
    auto src = std::make_unique<base::CancelSource>(root_.Ctx());
    base::Context ctx = src->Ctx();
    cancel_[id] = std::move(src);
    sig_[id] = signature(a);
    if (!tasks_.Go([this, ctx, a = a] { poll(ctx, a); })) {
      status_[id] = "too many mail accounts";
    }
  }
}

std::map<std::string, std::string> MailRunner::Status() const {
  std::lock_guard lk(mu_);
  return status_;
}

void MailRunner::publishTotal() {
  int64_t sum = 0;
  for (const auto& [id, n] : unread_) sum += n;
  store_.SetMany("email", {{"email.unread", double(sum)}});
  total_.store(sum);
  if (messages_ == nullptr) return;
  tasks_.Go([this] {
    std::lock_guard lk(mailMu_);
    messages_->Mail(total_.load());
  });
}

void MailRunner::setStatus(const base::Context& ctx, const std::string& id,
                           const std::string& text) {
  std::lock_guard lk(mu_);
  if (!ctx.Cancelled()) status_[id] = text;
}

void MailRunner::poll(base::Context ctx, config::EmailAccount a) {
  auto pw = Unprotect(a.password);
  if (!pw) {
    setStatus(ctx, a.id, pw.error().What());
    return;
  }
  if (pw->size() >= 4) base::RedactFromLog(*pw);
  store_.Describe("email." + a.id + ".unread", a.name + " unread", "");
  int64_t lastUID = -1;
  IMAPOptions opts;
  opts.ctx = ctx;
  for (;;) {
    auto r = check_(opts, a.host, a.port, a.user, *pw, a.folder);
    if (ctx.Cancelled()) return;
    if (r) {
      base::CutUTF8InPlace(r->From, kMaxMailText);
      base::CutUTF8InPlace(r->Subject, kMaxMailText);
    }
    if (!r) {
      setStatus(ctx, a.id, r.error().What());
    } else {
      {
        std::lock_guard lk(mu_);
        // A task stopped while its check ran leaves no trace.
        if (ctx.Cancelled()) return;
        status_[a.id] = fmt::format("OK · {} unread · checked {}", r->Unread,
                                    base::FormatLocalHHMM(clock_.Now()));
        std::string p = "email." + a.id + ".";
        store_.SetMany("email:" + a.id, {{p + "unread", double(r->Unread)},
                                         {p + "from", r->From},
                                         {p + "subject", r->Subject}});
        unread_[a.id] = r->Unread;
        publishTotal();
      }
      if (events_ != nullptr && a.popup && r->Unread > 0 && lastUID >= 0 && r->UID > lastUID) {
        const AppDef* mail = FindApp("email");
        Message m;
        m.App = "email";
        m.AppName = a.name.empty() ? "Mail" : a.name;
        m.Title = r->From;
        m.Body = r->Subject;
        m.At = clock_.Now();
        m.Icon = mail->Icon;
        m.Color = mail->Color;
        events_->NewMessage(m);
      }
      lastUID = std::max<int64_t>({lastUID, r->UID, 0});
    }
    if (clock_.Sleep(ctx, mailInterval(a)) == base::WaitResult::Cancelled) return;
  }
}

}  // namespace vantorel::integ
