// The quantiser and the palette PNG encoder give exactly the indices, palettes and pixels
// recorded in testdata/quantize_reference.txt for a table of pictures. Faster code must not
// move a single pixel; the compressed bytes of a PNG may change, its palette and index rows may
// not. Rewrite the record only on purpose, with VANTOREL_UPDATE_GOLDEN=1.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "gfx/quantize.h"
#include "gfx/testing/golden.h"
#include "gfx/testing/picture_files.h"
#include "testutil/golden.h"

namespace vantorel::gfx {
namespace {

std::string digest(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 0x100000001b3ULL;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

std::string digest(const std::vector<uint8_t>& v) {
  return digest(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
}

// IHDR, PLTE and the inflated IDAT stream (filter bytes and index rows) of a PNG.
std::string pngContent(const std::string& png) {
  auto chunks = pictures::PNGChunks(png);
  return digest(chunks["IHDR"]) + "/" + digest(chunks["PLTE"]) + "/" +
         digest(pictures::ImageData(png));
}

// Small integer-only generator so the pictures are the same on every platform.
struct Lcg {
  uint32_t s;
  uint8_t next() {
    s = s * 1664525u + 1013904223u;
    return uint8_t(s >> 24);
  }
};

Image make(int w, int h, const std::function<void(int, int, uint8_t*)>& f) {
  Image img(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) f(x, y, img.At(x, y));
  }
  return img;
}

// Smooth photo-like colour fields, noise, flat graphics, translucent and degenerate sizes, and
// the rendered pictures of the golden tests.
std::map<std::string, Image> pictures() {
  std::map<std::string, Image> m;
  m["gradient"] = make(97, 61, [](int x, int y, uint8_t* p) {
    p[0] = uint8_t(x * 255 / 96);
    p[1] = uint8_t(y * 255 / 60);
    p[2] = uint8_t((x + y) * 255 / 156);
    p[3] = 255;
  });
  m["field"] = make(240, 160, [](int x, int y, uint8_t* p) {
    const int a = (x - 80) * (x - 80) + (y - 50) * (y - 50);
    const int b = (x - 190) * (x - 190) + (y - 120) * (y - 120);
    p[0] = uint8_t(255 - std::min(255, a / 40));
    p[1] = uint8_t(std::min(255, b / 60) ^ (x & 7));
    p[2] = uint8_t((x * y / 37 + a / 300) & 0xFF);
    p[3] = 255;
  });
  Lcg rnd{7};
  m["noise"] = make(80, 50, [&](int, int, uint8_t* p) {
    p[0] = rnd.next();
    p[1] = rnd.next();
    p[2] = rnd.next();
    p[3] = rnd.next();
  });
  m["flat"] = make(64, 40, [](int x, int y, uint8_t* p) {
    const uint8_t cs[5][3] = {{0, 0, 0}, {255, 255, 255}, {250, 80, 20}, {30, 200, 90}, {9, 9, 60}};
    const auto& c = cs[((x / 9) + (y / 7) * 3) % 5];
    p[0] = c[0];
    p[1] = c[1];
    p[2] = c[2];
    p[3] = 255;
  });
  m["translucent"] = make(33, 17, [](int x, int y, uint8_t* p) {
    p[0] = uint8_t(x * 7);
    p[1] = 128;
    p[2] = uint8_t(y * 15);
    p[3] = uint8_t(x * y);
  });
  m["row"] = make(300, 1, [](int x, int, uint8_t* p) {
    p[0] = uint8_t(x);
    p[1] = uint8_t(x * 3);
    p[2] = uint8_t(255 - x);
    p[3] = 255;
  });
  m["column"] = make(1, 300, [](int, int y, uint8_t* p) {
    p[0] = uint8_t(y / 2);
    p[1] = uint8_t(y * 5);
    p[2] = 40;
    p[3] = 255;
  });
  for (const char* name : {"cards", "dial", "gauge_panel", "spark_panel", "spark_bare", "status",
                           "text", "icon_tile", "ring_panel", "number_panel"}) {
    auto bytes = base::ReadFile(golden::Dir() + "/" + name + ".png");
    if (!bytes) continue;  // reported below as a missing line
    if (auto img = golden::ReadPNG(*bytes)) m[std::string("golden_") + name] = std::move(*img);
  }
  return m;
}

std::string record(const Image& img) {
  std::ostringstream out;
  out << "in=" << digest(img.pix);
  for (int n : {2, 16, 48, 256}) {
    for (bool dither : {false, true}) {
      out << " q" << n << (dither ? "d" : "") << "=" << digest(Quantize(img, n, dither).pix);
    }
  }
  for (int n : {2, 16, 48, 256}) {
    auto png = EncodePNGColors(img, n);
    out << " png" << n << "=" << (png ? pngContent(*png) : "error");
  }
  return out.str();
}

std::string referencePath() { return golden::Dir() + "/../quantize_reference.txt"; }

TEST(QuantizeReference, OutputsMatchTheRecord) {
  const auto pics = pictures();
  ASSERT_GE(pics.size(), 17u) << "golden pictures missing";
  std::map<std::string, std::string> got;
  for (const auto& [name, img] : pics) got[name] = record(img);

  if (testutil::UpdateGolden()) {
    std::string text;
    for (const auto& [name, line] : got) text += name + " " + line + "\n";
    ASSERT_TRUE(base::WriteFileAtomic(referencePath(), text, 0644).has_value());
    return;
  }
  auto text = base::ReadFile(referencePath());
  ASSERT_TRUE(text.has_value()) << referencePath();
  std::map<std::string, std::string> want;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) {
    const size_t sp = line.find(' ');
    if (sp != std::string::npos) want[line.substr(0, sp)] = line.substr(sp + 1);
  }
  EXPECT_EQ(want.size(), got.size());
  for (const auto& [name, line] : got) {
    ASSERT_TRUE(want.count(name)) << name;
    // Split per output so a failure names the call that changed.
    std::istringstream a(line), b(want[name]);
    for (std::string x, y; a >> x && b >> y;) EXPECT_EQ(x, y) << name;
  }
}

// Every thread keeps its own working memory: pictures encoded on several threads at once, each
// thread after pictures of other sizes and colour counts, give what one thread gives.
TEST(QuantizeReference, ThreadsAtOnceGiveTheSameOutputs) {
  const auto pics = pictures();
  std::vector<const Image*> list;
  std::vector<std::string> want;
  for (const auto& [name, img] : pics) {
    list.push_back(&img);
    want.push_back(record(img));
  }
  constexpr size_t kThreads = 4;
  std::vector<std::vector<std::string>> got(kThreads, std::vector<std::string>(list.size()));
  {
    std::vector<std::jthread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Each thread walks the table from a different picture.
        for (size_t k = 0; k < list.size(); ++k) {
          const size_t i = (k + t * 5) % list.size();
          got[t][i] = record(*list[i]);
        }
      });
    }
  }
  for (size_t t = 0; t < kThreads; ++t) EXPECT_EQ(got[t], want) << "thread " << t;
}

// A picture far larger than the pad's, with a million colours, between two rounds of the table
// changes nothing in the second round (its working memory is given back and made afresh).
TEST(QuantizeReference, AHugePictureLeavesLaterOutputsAlone) {
  const auto pics = pictures();
  std::vector<std::string> before;
  for (const auto& [name, img] : pics) before.push_back(record(img));
  const Image huge = make(1100, 1000, [](int x, int y, uint8_t* p) {
    const uint32_t c = uint32_t(y * 1100 + x) * 13u;
    p[0] = uint8_t(c >> 16);
    p[1] = uint8_t(c >> 8);
    p[2] = uint8_t(c);
    p[3] = 255;
  });
  auto png = EncodePNGColors(huge, 256);
  ASSERT_TRUE(png.has_value());
  auto back = golden::ReadPNG(*png);
  ASSERT_TRUE(back.has_value()) << back.error().What();
  EXPECT_EQ(back->w, huge.w);
  std::vector<std::string> after;
  for (const auto& [name, img] : pics) after.push_back(record(img));
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace vantorel::gfx
