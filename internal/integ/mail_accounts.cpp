/*
 * Converts between the stored mail account list and the copy exchanged with the UI. MaskPasswords
 * hides each stored password behind kSavedPassword. AccountsToSave maps that marker, or an empty
 * password, back to the stored password with the same id, then runs every password through
 * Protect. WithStoredPassword does the same lookup for a single account.
 */
#include "integ/mail_accounts.h"

#include <fmt/core.h>

#include <map>

#include "base/text.h"
#include "integ/secret.h"

namespace vantorel::integ {

std::vector<config::EmailAccount> MaskPasswords(std::vector<config::EmailAccount> accounts) {
  for (auto& a : accounts) {
    if (!a.password.empty()) a.password = kSavedPassword;
  }
  return accounts;
}

base::Result<std::vector<config::EmailAccount>> AccountsToSave(
    std::vector<config::EmailAccount> incoming, const std::vector<config::EmailAccount>& stored,
    const std::function<std::string()>& newID) {
  // Checked before anything is changed, so an oversized list changes nothing.
  if (incoming.size() > kMaxMailAccounts) {
    return base::Fail(fmt::format("at most {} mail accounts can be saved", kMaxMailAccounts));
  }
  std::map<std::string, std::string> kept;
  // Stored passwords by id; if two stored accounts share an id, the later one wins.
  for (const auto& s : stored) kept[s.id] = s.password;
  for (auto& a : incoming) {
    if (a.id.empty()) a.id = newID();
    a.host = std::string(base::TrimSpace(a.host));
    a.user = std::string(base::TrimSpace(a.user));
    if (a.port == 0) a.port = 993;
    // An id with no stored account gets an empty password.
    if (a.password.empty() || a.password == kSavedPassword) {
      auto it = kept.find(a.id);
      a.password = it == kept.end() ? std::string() : it->second;
    }
    // Plain passwords, new or from an older file, are stored protected from now on.
    auto p = Protect(a.password);
    if (!p) return base::Fail(p.error());
    a.password = *p;
  }
  return incoming;
}

config::EmailAccount WithStoredPassword(config::EmailAccount a,
                                        const std::vector<config::EmailAccount>& stored) {
  if (!a.password.empty() && a.password != kSavedPassword) return a;
  for (const auto& s : stored) {
    if (s.id == a.id) {
      a.password = s.password;
      break;
    }
  }
  return a;
}

}  // namespace vantorel::integ
