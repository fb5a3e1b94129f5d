// The tip rule shared by every tray implementation.
#include <cstdint>

#include "winui/winui.h"

namespace vantorel::winui {

std::string cutTip(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  size_t units = 0;
  size_t at = 0;
  while (at < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    size_t len = c < 0x80           ? 1
                 : (c >> 5) == 0x6  ? 2
                 : (c >> 4) == 0xE  ? 3
                 : (c >> 3) == 0x1E ? 4
                                    : 1;
    if (at + len > text.size()) len = text.size() - at;
    // A character above U+FFFF takes a surrogate pair: both units or none.
    size_t need = len == 4 ? 2 : 1;
    if (units + need > 127) break;
    units += need;
    at += len;
  }
  return std::string(text.substr(0, at));
}

}  // namespace vantorel::winui
