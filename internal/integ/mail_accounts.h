// The mail account list as the local API hands it out and takes it back: stored passwords never
// leave the program, the word "saved" keeps them, and new passwords are stored protected.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"

namespace vantorel::integ {

inline constexpr const char* kSavedPassword = "saved";
// Far more than anyone reads on one pad; each account is a task polling a server.
inline constexpr size_t kMaxMailAccounts = 100;

// The list with every stored password replaced by "saved" (empty ones stay empty).
std::vector<config::EmailAccount> MaskPasswords(std::vector<config::EmailAccount> accounts);

// The list to store for a list sent by the UI: ids made for new accounts, host and user trimmed,
// port 0 read as 993, an empty or "saved" password taken from the stored account of the same id,
// every other password protected. A stored password still in plain text is protected too.
// Fails with Protect's error, or past kMaxMailAccounts, storing nothing.
base::Result<std::vector<config::EmailAccount>> AccountsToSave(
    std::vector<config::EmailAccount> incoming, const std::vector<config::EmailAccount>& stored,
    const std::function<std::string()>& newID);

// An account sent for a test: an empty or "saved" password becomes the stored one of the same id
// (kept as sent when no stored account matches).
config::EmailAccount WithStoredPassword(config::EmailAccount a,
                                        const std::vector<config::EmailAccount>& stored);

}  // namespace vantorel::integ
