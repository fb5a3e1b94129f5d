// The one-shot bridge modes (--hook, --statusline, --mcp, a piped hook without arguments):
// they run and exit before anything of the tray program starts.
#pragma once
#include <optional>
#include <string>

namespace vantorel::studio {

// The exit code when a bridge mode ran; nothing when the normal start-up should go on.
// dataDir is the --data value or the default data folder (not created here).
std::optional<int> RunBridgeMode(int argc, char** argv, const std::string& dataDir,
                                 const std::string& version);

}  // namespace vantorel::studio
