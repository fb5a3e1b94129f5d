// Arbitrary bytes through the JSON parser, the encoder and the field reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantorel::base::json;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto v = Parse(in);
  // A bound on the values changes nothing but where a parse past it stops.
  ParseOptions bounded;
  bounded.max_values = 1 + size % 64;
  auto b = Parse(in, bounded);
  if (b) {
    if (!v || Encode(*b) != Encode(*v)) __builtin_trap();
  } else {
    const DecodeError* d = DecodeErrorOf(b.error());
    if (d == nullptr) __builtin_trap();
    if (d->bound != DecodeError::Bound::Values && (v || v.error().What() != b.error().What())) {
      __builtin_trap();
    }
  }
  if (!v) return 0;
  std::string once = Encode(*v);
  auto again = Parse(once);
  if (!again || Encode(*again) != once) __builtin_trap();  // encoding must be stable
  EncodeOptions pretty;
  pretty.indent = "  ";
  (void)Encode(*v, pretty);
  (void)GenericText(*v);
  Fields f(*v, "root");
  std::string s;
  int64_t i = 0;
  double d = 0;
  std::vector<std::string> list;
  f.Get("a", s).Get("b", i).Get("c", d).Get("d", list);
  return 0;
}
