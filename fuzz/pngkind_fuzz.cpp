// Arbitrary bytes as a picture file from the pad's drive: no read past the end, and either
// "not a PNG" or a description that ends with the file's size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "display/engine/engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string out = vantorel::display::pngKind(in);
  if (out != "not a PNG" && !out.ends_with(", " + std::to_string(size) + " bytes"))
    __builtin_trap();
  return 0;
}
