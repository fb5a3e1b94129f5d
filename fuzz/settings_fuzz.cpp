// Arbitrary JSON decoded over the display defaults: no crash, every derived value in range, and
// whatever decodes writes out and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "display/picture_size.h"

namespace {
using namespace vantorel;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = base::json::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!doc) return 0;
  display::Settings s = display::DefaultSettings();
  (void)display::SettingsFromJSON(*doc, s);

  check(s.PictureSide() == 64 || s.PictureSide() == 88);
  check(s.CoverSide() >= 1 && s.CoverSide() <= 200);
  check(s.GraphMaxHeight() == 24 || s.GraphMaxHeight() == 32 || s.GraphMaxHeight() == 40);
  check(s.settle().count() > 0 && s.settle().count() <= 8000);
  const std::string a = s.anim();
  check(a == "off" || a == "calm" || a == "smooth");
  display::Settings decided = s;
  decided.Decide();
  check(decided.PictureLimit <= s.PictureLimit);

  const base::json::Value out = display::SettingsToJSON(s);
  display::Settings back;
  check(display::SettingsFromJSON(out, back).has_value());
  check(back == s);
  check(base::json::Encode(display::SettingsToJSON(back)) == base::json::Encode(out));
  return 0;
}
