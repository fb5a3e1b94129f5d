// Arbitrary bytes as card texts: the cleaning gives valid UTF-8 without blanks at the ends or
// two in a row, cleaning twice changes nothing, and the cut keeps at most n characters.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "display/card.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantorel;
  if (size == 0) return 0;
  // The first byte is the cut length, from -8 to 247.
  const int64_t n = int64_t(data[0]) - 8;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::string safe = display::padSafe(in);
  if (!base::ValidUTF8(safe)) __builtin_trap();
  if (!safe.empty() && (safe.front() == ' ' || safe.back() == ' ')) __builtin_trap();
  if (safe.find("  ") != std::string::npos) __builtin_trap();
  if (display::padSafe(safe) != safe) __builtin_trap();

  const std::string cut = display::truncRunes(in, n);
  if (!base::ValidUTF8(cut)) __builtin_trap();
  const int64_t runes = int64_t(base::RuneCount(cut));
  if (runes > (n > 0 ? n : 0)) __builtin_trap();
  if (n > 0 && cut != safe && !cut.ends_with("\u2026")) __builtin_trap();

  const std::string quoted = display::strconvQuote(in);
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') __builtin_trap();
  return 0;
}
