/*
 * Gives the Windows wording of the help for the serial, drive and data options, and an empty view
 * for any other option.
 */
#include "app/cmdline.h"

namespace vantorel::app {

std::string_view platformHelp(std::string_view option) {
  if (option == "serial") {
    return "use this serial port instead of auto-detecting (e.g. COM7 or /dev/pts/3)";
  }
  if (option == "drive") return "the pad's USB drive root (auto-detected on Windows)";
  if (option == "data") return "data folder (default: %APPDATA%\\Vantorel Studio)";
  return {};
}

}  // namespace vantorel::app
