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
