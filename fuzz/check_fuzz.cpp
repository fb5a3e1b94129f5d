// Arbitrary scene bodies through the checker, the unknown-key walk and the readable JSON error:
// no crash, every finding well formed and valid UTF-8, and a sentence for every unreadable body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "display/check/check.h"
#include "display/check/fields.h"
#include "display/scene.h"

namespace {
using namespace vantorel;

void checkProblems(const std::vector<display::Problem>& list) {
  int last = 0;
  for (const auto& p : list) {
    const int rank = p.Level == "error" ? 0 : p.Level == "warning" ? 1 : p.Level == "tip" ? 2 : -1;
    if (rank < last) __builtin_trap();
    last = rank;
    if (p.Code.empty() || p.Message.empty() || p.Fix.empty()) __builtin_trap();
    if (!base::ValidUTF8(p.Message) || !base::ValidUTF8(p.Fix)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto unknown = display::UnknownFields(body);
  for (const auto& p : unknown) {
    if (p.Code != "unknown_field" || p.Level != "warning") __builtin_trap();
  }
  checkProblems(unknown);

  auto scene = display::ParseScene(body);
  if (!scene) {
    const std::string sentence = display::JSONError(body, scene.error());
    if (sentence.empty() || !base::ValidUTF8(sentence)) __builtin_trap();
    if (!unknown.empty() && sentence.starts_with("The JSON isn't valid at")) __builtin_trap();
    return 0;
  }
  // The engine's call (settings only) and the API's (every lookup, all keys unknown).
  display::CheckEnv plain;
  checkProblems(display::Check(*scene, plain));
  display::CheckEnv full;
  full.Settings.Pictures = size % 3 == 0 ? "small" : size % 3 == 1 ? "off" : "";
  full.Known = [](std::string_view k) { return k.size() % 2 == 0; };
  full.CurrentKeys = [] { return std::vector<std::string>{"cpu.load", "weather.temp", "x"}; };
  full.LibraryImage = [](std::string_view name) {
    return display::LibraryPicture{int64_t(name.size()) * 1000, 5000, name.size() % 2 == 1};
  };
  checkProblems(display::Check(*scene, full));
  return 0;
}
