// The long-running feeders of the unread state: the window scan, the toast scan and one IMAP
// polling task per enabled mail account.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/task_group.h"
#include "config/config.h"
#include "data/store.h"
#include "integ/ai.h"
#include "integ/imap.h"
#include "integ/messages.h"
#include "integ/toast.h"
#include "integ/winapps.h"

namespace vantorel::integ {

inline constexpr base::Duration kScanPeriod = std::chrono::seconds(2);

// One look while enabled, as a tick for a Tickers task every kScanPeriod: the window list into
// messages and the agent desk (ai may be null). list stands in for ListWindows in tests.
std::function<void()> WindowsTick(Messages& messages, AI* ai, std::function<bool()> enabled,
                                  base::Clock& clock = base::SystemClock(),
                                  std::function<WindowList()> list = ListWindows);

// Every 2 s while enabled: new toasts and badges from the platform's notification database,
// through one reader that lives as long as the task (its copy folder falls back to dataDir).
void RunToasts(const base::Context& ctx, Messages& messages, const std::function<bool()>& enabled,
               const std::string& dataDir);
// The same with a given reader (tests pass one over a fixture file).
void RunToasts(const base::Context& ctx, Messages& messages, const std::function<bool()>& enabled,
               WPNReader& reader, base::Clock& clock = base::SystemClock());

// How long an account waits between checks: 60 s for 0, never under 30 s.
base::Duration mailInterval(const config::EmailAccount& a);

// One check of an account as entered: the password unprotected, host and user required. Ends
// early, with an error, once ctx is cancelled.
base::Result<MailCheck> TestMail(const config::EmailAccount& a, const base::Context& ctx = {});

class MailRunner {
 public:
  using Check = std::function<base::Result<MailCheck>(
      const IMAPOptions&, const std::string& host, int64_t port, const std::string& user,
      const std::string& password, const std::string& folder)>;

  // messages and events may be null. check stands in for CheckIMAP in tests.
  MailRunner(base::Context root, data::Store& store, Messages* messages, MessageEvents* events,
             base::Clock& clock = base::SystemClock(), Check check = {});
  // Stops every account's task and waits for them.
  ~MailRunner();
  MailRunner(const MailRunner&) = delete;
  MailRunner& operator=(const MailRunner&) = delete;

  void Apply(const std::vector<config::EmailAccount>& accounts);
  std::map<std::string, std::string> Status() const;

 private:
  void poll(base::Context ctx, config::EmailAccount a);
  void publishTotal();  // mu_ held
  void setStatus(const base::Context& ctx, const std::string& id, const std::string& text);

  base::CancelSource root_;
  data::Store& store_;
  Messages* messages_;
  MessageEvents* events_;
  base::Clock& clock_;
  Check check_;

  // Orders Apply calls only (a turnstile, no state of its own): their values are cleared
  // between two steps under mu_.
  std::mutex applyMu_;
  mutable std::mutex mu_;
  std::map<std::string, std::unique_ptr<base::CancelSource>> cancel_;
  std::map<std::string, std::string> sig_;
  std::map<std::string, int64_t> unread_;
  std::map<std::string, std::string> status_;

  // Totals reach messages on short tasks; the one that runs last hands over the newest total.
  std::mutex mailMu_;
  std::atomic<int64_t> total_{0};
  base::TaskGroup tasks_{256};
};

inline std::unique_ptr<MailRunner> NewMailRunner(base::Context root, data::Store& store,
                                                 Messages* messages, MessageEvents* events) {
  return std::make_unique<MailRunner>(root, store, messages, events);
}

}  // namespace vantorel::integ
