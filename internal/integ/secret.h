// Mail passwords kept in the settings in a protected form ("dpapi:" + Base64), readable only
// on this machine by this user.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vantorel::integ {

// The folder whose key file protects passwords; the data folder, set once at start-up
// (config::AppDir() until then).
void SetSecretDir(std::string dir);

// An empty text or one already protected comes back unchanged.
base::Result<std::string> Protect(std::string_view password);
// A text without the "dpapi:" marker is a plain password and comes back unchanged.
base::Result<std::string> Unprotect(std::string_view stored);

}  // namespace vantorel::integ
