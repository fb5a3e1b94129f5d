#include <cstdlib>
#include <string>

#include "base/process.h"
#include "config/store.h"

namespace vantorel::config {

namespace {

// The user's configuration folder, empty when it cannot be determined. A relative
// XDG_CONFIG_HOME is not a usable base folder and counts as unset.
std::string userConfigDir() {
  std::string xdg = base::Getenv("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg.front() == '/') return xdg;
  std::string home = base::Getenv("HOME");
  if (!home.empty()) return home + "/.config";
  return {};
}

}  // namespace

std::string AppDir() {
  if (std::string home = base::Getenv("VANTOREL_STUDIO_HOME"); !home.empty()) return home;
  if (std::string base = userConfigDir(); !base.empty()) return base + "/Vantorel Studio";
  std::string tmp = base::Getenv("TMPDIR");
  if (tmp.empty()) tmp = "/tmp";
  return tmp + "/Vantorel Studio";
}

}  // namespace vantorel::config
