#include "bridge_modes.h"

#include <string_view>

#include "base/log.h"
#include "bridge/bridge.h"

namespace vantorel::studio {

namespace {

// The value of a string option given as "--name value", "--name=value", "-name value" or
// "-name=value".
std::string optionValue(int argc, char** argv, std::string_view name) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.substr(0, 2) == "--") {
      a.remove_prefix(2);
    } else if (a.substr(0, 1) == "-") {
      a.remove_prefix(1);
    } else {
      continue;
    }
    if (a == name && i + 1 < argc) return argv[i + 1];
    if (a.size() > name.size() && a.substr(0, name.size()) == name && a[name.size()] == '=')
      return std::string(a.substr(name.size() + 1));
  }
  return "";
}

bool hasSwitch(int argc, char** argv, std::string_view name) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == std::string("--") + std::string(name) || a == std::string("-") + std::string(name) ||
        a == std::string("--") + std::string(name) + "=true")
      return true;
  }
  return false;
}

}  // namespace

std::optional<int> RunBridgeMode(int argc, char** argv, const std::string& dataDir,
                                 const std::string& version) {
  if (std::string hook = optionValue(argc, argv, "hook"); !hook.empty()) {
    return bridge::RunHook(dataDir, hook);
  }
  if (!optionValue(argc, argv, "statusline").empty()) return bridge::RunStatusLine(dataDir);
  if (hasSwitch(argc, argv, "mcp")) {
    // Standard output carries protocol messages only.
    base::SetLogToStderr(true);
    return bridge::RunMCP(dataDir, version);
  }
  if (argc <= 1 && bridge::StdinIsPipe()) {
    if (bridge::SniffHook(dataDir, std::chrono::milliseconds(1500))) return 0;
  }
  return std::nullopt;
}

}  // namespace vantorel::studio
