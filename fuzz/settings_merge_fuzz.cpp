// Arbitrary bodies merged onto a settings record the way POST /api/settings does it: never a
// crash, and whatever was merged still encodes as the settings view.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/api.h"
#include "api/forms.h"
#include "base/json.h"
#include "config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantorel;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto v = base::json::Parse(in);
  if (!v) return 0;
  config::Config c = config::DefaultConfig();
  c.httpSources = {{"a", "A", "https://a", 10, {{"x", "p"}}, {{"K", "1"}}, true}};
  c.keyActions["1.1"] = {"next", ""};
  (void)api::mergeSettings(*v, c);
  (void)base::json::Encode(api::settingsView(c));
  return 0;
}
