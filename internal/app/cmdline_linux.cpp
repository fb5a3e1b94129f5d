#include "app/cmdline.h"

namespace vantorel::app {

// The folder is the one config::AppDir picks; the pad's port and drive are found through sysfs
// and the mount table.
std::string_view platformHelp(std::string_view option) {
  if (option == "serial") {
    return "use this serial port instead of auto-detecting (e.g. /dev/ttyACM0)";
  }
  if (option == "drive") return "the pad's USB drive root (found automatically)";
  if (option == "data") {
    return "data folder (default: $VANTOREL_STUDIO_HOME, else $XDG_CONFIG_HOME/Vantorel Studio, "
           "else ~/.config/Vantorel Studio)";
  }
  return {};
}

}  // namespace vantorel::app
