// Arbitrary bytes as the AI tool's settings file: adding and then removing our entries either
// refuses the file untouched or leaves a file that reads back as JSON without our hooks.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/file.h"
#include "base/json.h"
#include "integ/install.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantorel;
  static const std::string home = [] {
    char tmpl[] = "/tmp/vantorel-installer-fuzz-XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir + "/cfg").c_str(), 1);
    return dir;
  }();
  std::filesystem::remove_all(home + "/.claude");
  (void)base::MakeDirs(home + "/.claude");
  std::string in(reinterpret_cast<const char*>(data), size);
  const std::string path = integ::ClaudeSettingsPath();
  if (!base::WriteFileAtomic(path, in)) return 0;
  auto added = integ::InstallClaudeHooks("/opt/v/vantorel-studio", false);
  if (!added) {
    // Refused: the user's file stays exactly as it was.
    if (*base::ReadFile(path) != in) std::abort();
    return 0;
  }
  if (!integ::ClaudeHooksInstalled()) std::abort();
  if (!integ::InstallClaudeHooks("/opt/v/vantorel-studio", true)) std::abort();
  if (integ::ClaudeHooksInstalled()) std::abort();
  if (!base::json::Parse(*base::ReadFile(path))) std::abort();
  return 0;
}
