// Linux has no notification database: the reader is built without one, and its copy folder
// is per-user so no other account can plant files in it. The desktop's notifications come from
// the session bus instead.
#include <cstdlib>

#include "integ/notify.h"
#include "integ/toast.h"

namespace vantorel::integ {

std::unique_ptr<WPNReader> NewWPNReader(const std::string& dataDir) {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  std::string base = run && *run ? std::string(run) : dataDir;
  return std::make_unique<WPNReader>("", base + "/vantorel-wpn");
}

void RunPlatformToasts(const base::Context& ctx, Messages& messages,
                       const std::function<bool()>& enabled, const std::string&) {
  RunDesktopNotifications(ctx, messages, enabled);
}

}  // namespace vantorel::integ
