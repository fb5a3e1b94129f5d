#include <cstdlib>
#include <string>

#include "config/store.h"

namespace vantorel::config {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// The user's configuration folder, empty when it cannot be determined. A relative
// XDG_CONFIG_HOME is not a usable base folder and counts as unset.
std::string userConfigDir() {
  std::string xdg = env("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg.front() == '/') return xdg;
  std::string home = env("HOME");
  if (!home.empty()) return home + "/.config";
  return {};
}

}  // namespace

std::string AppDir() {
  if (std::string home = env("VANTOREL_STUDIO_HOME"); !home.empty()) return home;
  if (std::string base = userConfigDir(); !base.empty()) return base + "/Vantorel Studio";
  std::string tmp = env("TMPDIR");
  if (tmp.empty()) tmp = "/tmp";
  return tmp + "/Vantorel Studio";
}

}  // namespace vantorel::config
