// Arbitrary bytes as config.json: decoding over the defaults never crashes, and what is then
// saved reads back without a fault and encodes the same again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantorel;
  config::Config c = config::DefaultConfig();
  (void)config::DecodeConfig(std::string_view(reinterpret_cast<const char*>(data), size), c);
  const std::string saved = config::EncodeConfig(c);

  config::Config back = config::DefaultConfig();
  config::Decoded d = config::DecodeConfig(saved, back);
  if (!d.err) std::abort();
  // Non-finite numbers are saved as null, which reads back as the default; anything else
  // must survive the round trip exactly.
  if (saved.find("null") == std::string::npos && config::EncodeConfig(back) != saved) std::abort();
  return 0;
}
