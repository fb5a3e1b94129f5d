// The pad lab's test pictures: how a picture file found on the pad's drive is described.
#include <fmt/format.h>

#include "display/engine/engine.h"

namespace vantorel::display {

namespace {

uint32_t bigEndian32(std::string_view d, size_t at) {
  return uint32_t(uint8_t(d[at])) << 24 | uint32_t(uint8_t(d[at + 1])) << 16 |
         uint32_t(uint8_t(d[at + 2])) << 8 | uint32_t(uint8_t(d[at + 3]));
}

const char* colourType(uint8_t t) {
  switch (t) {
    case 0:
      return "grey";
    case 2:
      return "RGB";
    case 3:
      return "palette";
    case 4:
      return "grey+alpha";
    case 6:
      return "RGBA";
    default:
      return "";
  }
}

}  // namespace

std::string pngKind(std::string_view data) {
  // The length first: every header byte read below lies within the first 33.
  if (data.size() < 33 || data.substr(12, 4) != "IHDR") return "not a PNG";
  return fmt::format("{}x{} {} {}-bit{}, {} bytes", bigEndian32(data, 16), bigEndian32(data, 20),
                     colourType(uint8_t(data[25])), int(uint8_t(data[24])),
                     uint8_t(data[28]) == 1 ? ", interlaced" : "", data.size());
}

}  // namespace vantorel::display
