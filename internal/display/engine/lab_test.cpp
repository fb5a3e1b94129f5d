#include <gtest/gtest.h>

#include <string>

#include "display/engine/engine.h"

namespace vantorel::display {
namespace {

// A PNG signature and header chunk of the given size, type, depth and interlace, padded to n.
std::string header(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, uint8_t interlace,
                   size_t n) {
  std::string d("\x89PNG\r\n\x1a\n", 8);
  d += std::string("\0\0\0\x0d", 4) + "IHDR";
  for (uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) d += char((v >> s) & 0xff);
  d += char(depth);
  d += char(type);
  d += '\0';
  d += '\0';
  d += char(interlace);
  d.resize(n, '\0');
  return d;
}

TEST(PngKind, Descriptions) {
  std::string shortHeader = header(64, 64, 8, 6, 0, 33);
  shortHeader.resize(32);
  std::string jpeg("\xff\xd8\xff\xe0", 4);
  jpeg.resize(600, 'x');
  std::string notIHDR = header(64, 64, 8, 6, 0, 100);
  notIHDR[12] = 'X';
  const struct {
    const char* name;
    std::string data;
    const char* want;
  } cases[] = {
      {"rgba", header(64, 64, 8, 6, 0, 5012), "64x64 RGBA 8-bit, 5012 bytes"},
      {"palette interlaced", header(300, 2, 4, 3, 1, 40),
       "300x2 palette 4-bit, interlaced, 40 bytes"},
      {"grey", header(1, 1, 16, 0, 0, 33), "1x1 grey 16-bit, 33 bytes"},
      {"rgb", header(7, 9, 8, 2, 0, 33), "7x9 RGB 8-bit, 33 bytes"},
      {"grey+alpha", header(7, 9, 8, 4, 0, 33), "7x9 grey+alpha 8-bit, 33 bytes"},
      {"unknown type", header(7, 9, 8, 5, 0, 33), "7x9  8-bit, 33 bytes"},
      {"big numbers", header(0xffffffff, 0x80000000, 8, 6, 0, 33),
       "4294967295x2147483648 RGBA 8-bit, 33 bytes"},
      {"32 bytes", shortHeader, "not a PNG"},
      {"jpeg", jpeg, "not a PNG"},
      {"no IHDR", notIHDR, "not a PNG"},
      {"empty", "", "not a PNG"},
  };
  for (const auto& c : cases) EXPECT_EQ(pngKind(c.data), c.want) << c.name;
}

}  // namespace
}  // namespace vantorel::display
