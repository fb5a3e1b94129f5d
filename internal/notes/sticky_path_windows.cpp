/*
 * Builds the app's database path: the package's LocalState\plum.sqlite under LOCALAPPDATA, else
 * under USERPROFILE\AppData\Local when that variable is unset or empty, and under a relative
 * AppData\Local when neither is set.
 */
#include <cstdlib>
#include <filesystem>

#include "notes/sticky.h"

namespace vantorel::notes {

std::string WindowsPath() {
  std::filesystem::path base;
  const char* local = std::getenv("LOCALAPPDATA");
  if (local != nullptr && *local != '\0') {
    base = local;
  } else {
    const char* home = std::getenv("USERPROFILE");
    base = std::filesystem::path(home != nullptr ? home : "") / "AppData" / "Local";
  }
  return (base / "Packages" / "Microsoft.MicrosoftStickyNotes_8wekyb3d8bbwe" / "LocalState" /
          "plum.sqlite")
      .string();
}

}  // namespace vantorel::notes
