// The carried font data, measuring, fitting, the mask cache and text drawing.
#include "gfx/font.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <set>
#include <string>
#include <thread>

#include "gfx/canvas.h"
#include "gfx/palette.h"
#include "gfx/testing/golden.h"

namespace vantorel::gfx {
namespace {

// The 95 printable ASCII characters plus 13 symbols: 108, the glyph count every weight is expected
// to carry.
std::set<char32_t> wantedCharset() {
  std::set<char32_t> cs;
  for (char32_t c = 32; c <= 126; ++c) cs.insert(c);
  for (char32_t c : {0x00B0, 0x00B7, 0x00D7, 0x2013, 0x2014, 0x2022, 0x2026, 0x2190, 0x2191, 0x2192,
                     0x2193, 0x25B2, 0x25BC}) {
    cs.insert(c);
  }
  return cs;
}

TEST(FontData, Invariants) {
  const fontData& f = loadFont();
  EXPECT_EQ(&loadFont(), &f);  // loaded once
  EXPECT_EQ(f.meta.base, 112);
  ASSERT_EQ(f.meta.weights.size(), 3u);
  ASSERT_EQ(f.atlas.w, 2048);
  ASSERT_EQ(f.atlas.pix.size(), size_t(f.atlas.w) * size_t(f.atlas.h));

  const auto wanted = wantedCharset();
  ASSERT_EQ(wanted.size(), 108u);
  // The owner map is shared across all three weights, so it also proves that boxes of different
  // weights never overlap in the atlas.
  std::vector<uint8_t> owner(f.atlas.pix.size(), 0);  // which glyph box claims each pixel
  for (const char* name : {"medium", "bold", "black"}) {
    SCOPED_TRACE(name);
    auto it = f.meta.weights.find(name);
    ASSERT_NE(it, f.meta.weights.end());
    const weightMeta& w = it->second;
    EXPECT_EQ(w.glyphs.size(), 108u);
    EXPECT_FALSE(w.kern.empty());
    for (char32_t c : wanted) {
      auto g = w.glyphs.find(c);
      ASSERT_NE(g, w.glyphs.end()) << uint32_t(c);
      const glyph& gl = g->second;
      EXPECT_GT(gl.adv, 0) << uint32_t(c);
      // The space has an advance but an empty box; it is the only character allowed one.
      if (c == U' ') {
        EXPECT_EQ(gl.w, 0);
        EXPECT_EQ(gl.h, 0);
        continue;
      }
      ASSERT_GT(gl.w, 0) << uint32_t(c);
      ASSERT_GT(gl.h, 0) << uint32_t(c);
      ASSERT_LE(gl.x + gl.w, f.atlas.w) << uint32_t(c);
      ASSERT_LE(gl.y + gl.h, f.atlas.h) << uint32_t(c);
      for (int y = gl.y; y < gl.y + gl.h; ++y) {
        for (int x = gl.x; x < gl.x + gl.w; ++x) {
          uint8_t& o = owner[size_t(y) * size_t(f.atlas.w) + size_t(x)];
          ASSERT_EQ(o, 0) << "glyph boxes overlap at " << x << "," << y;
          o = 1;
        }
      }
    }
  }
}

TEST(Font, MeasureKerningAndFallbacks) {
  EXPECT_EQ(Measure("", "bold", 20), 0);
  const weightMeta& bold = weightOf("bold");
  const double s = 20.0 / 112;
  auto adv = [&](char32_t c) { return bold.glyphs.at(c).adv * s; };
  auto kern = bold.kern.find(kernKey(U'A', U'V'));
  ASSERT_NE(kern, bold.kern.end());
  EXPECT_LT(kern->second, 0);
  // Measure at 20 scales design pixels by 20/112, kerning included.
  EXPECT_DOUBLE_EQ(Measure("AV", "bold", 20), adv(U'A') + adv(U'V') + kern->second * s);

  // Unknown weights use "bold".
  EXPECT_EQ(&weightOf("thin"), &bold);
  EXPECT_DOUBLE_EQ(Measure("Thin AV", "thin", 20), Measure("Thin AV", "bold", 20));

  // Curly quotes draw as the straight ones, others as "?", but kerning looks up the real pair.
  ASSERT_NE(bold.kern.find(kernKey(U'\'', U'A')), bold.kern.end());
  // The straight apostrophe kerns against 'A', but the curly one measures with no kern, so the two
  // widths differ.
  EXPECT_DOUBLE_EQ(Measure("\u2019A", "bold", 20), adv(U'\'') + adv(U'A'));
  EXPECT_NE(Measure("'A", "bold", 20), Measure("\u2019A", "bold", 20));
  EXPECT_EQ(lookup(bold, 0x201C), lookup(bold, U'"'));
  EXPECT_EQ(lookup(bold, U'é'), lookup(bold, U'?'));
  EXPECT_DOUBLE_EQ(Measure("é", "bold", 20), adv(U'?'));
  // An undecodable byte measures like '?'.
  EXPECT_DOUBLE_EQ(Measure("\xff", "bold", 20), adv(U'?'));  // invalid byte
}

TEST(Font, FitSize) {
  const double w = Measure("12:34", "black", 40);
  struct Case {
    const char* text;
    double maxWidth, size, want;
  };
  // At half the measured width the size halves to 20; at a hundredth it would be 0.4 but is raised
  // to 6; empty text keeps its size.
  const Case cases[] = {
      {"12:34", w + 1, 40, 40},
      {"12:34", w / 2, 40, 20},
      {"12:34", w / 100, 40, 6},
      {"", 1, 40, 40},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(FitSize(c.text, "black", c.maxWidth, c.size), c.want, 1e-9) << c.maxWidth;
  }
}

TEST(Font, ScaledMask) {
  EXPECT_EQ(scaledMask("medium", U' ', 20)->w, 0);  // a space moves the pen, draws nothing
  // Pointer equality: 20.01 and 20.1 both round to 80 quarters and share one cached mask, while
  // 20.2 rounds to 81.
  EXPECT_EQ(scaledMask("bold", U'8', 20.01), scaledMask("bold", U'8', 20.1));
  EXPECT_NE(scaledMask("bold", U'8', 20.0), scaledMask("bold", U'8', 20.2));
  EXPECT_EQ(scaledMask("bold", U'8', 0)->w, 0);
  EXPECT_EQ(scaledMask("bold", U'8', 0.1)->w, 0);  // rounds to no size at all
  EXPECT_EQ(scaledMask("bold", U'8', kMaxFontSize * 2)->w, 0);

  // The area average keeps the ink: coverage sum = atlas ink × scale², at the quarter pixel.
  const fontData& f = loadFont();
  // Coverage is conserved: the mask's sum equals atlas ink/255 × s², with s taken from the
  // quarter-rounded size, within 0.1%.
  for (double size : {11.0, 37.3, 112.0, 300.0}) {
    const glyph& g = weightOf("black").glyphs.at(U'W');
    double ink = 0;
    for (int y = g.y; y < g.y + g.h; ++y) {
      for (int x = g.x; x < g.x + g.w; ++x) ink += f.atlas.pix[size_t(y) * f.atlas.w + x];
    }
    auto m = scaledMask("black", U'W', size);
    double sum = std::accumulate(m->a.begin(), m->a.end(), 0.0);
    const double s = std::round(4 * size) / 4 / 112;
    EXPECT_NEAR(sum, ink / 255 * s * s, 1e-3 * sum) << size;
    // No output pixel exceeds full coverage beyond float error.
    for (float a : m->a) ASSERT_LE(a, 1.0001f);
  }
}

// A cached mask must not depend on which size within its quarter pixel asked first: text drawn
// after a nearby size gives the same picture as drawn fresh. Unknown weight names draw "bold"
// but are cached under their own name, so each name starts with nothing cached.
TEST(Font, TextDoesNotDependOnEarlierSizes) {
  const struct {
    double earlier, size;
  } cases[] = {{18.07, 18.0}, {18.0, 18.07}, {30.9, 31.1}, {11.12, 10.9}};
  int n = 0;
  for (const auto& c : cases) {
    const auto draw = [](const std::string& weight, double size) {
      Canvas cv = NewCanvas(160, 40, black);
      cv.Text("Wave 42", -1, weight, 3, 30, size, white, 1, 0);
      return cv.Pix;
    };
    // Fresh weight names per case start with nothing cached, so the used name's earlier size is
    // the only difference between the two drawings.
    const std::string fresh = "history-fresh-" + std::to_string(n);
    const std::string used = "history-used-" + std::to_string(n++);
    draw(used, c.earlier);
    EXPECT_EQ(draw(used, c.size), draw(fresh, c.size)) << c.earlier << " then " << c.size;
  }
}

TEST(Font, MaskCacheIsBounded) {
  // 4596 distinct names each add one entry, since every unknown name is cached separately, which
  // is more than the cache can hold.
  for (int i = 0; i < int(kMaskCacheEntries) + 500; ++i) {
    scaledMask("w" + std::to_string(i), U'i', 8);
  }
  EXPECT_LE(maskCacheSize(), kMaskCacheEntries);
  // A loose lower bound: each shard evicts on its own, and uneven hashing leaves some shards below
  // their 256.
  EXPECT_GT(maskCacheSize(), kMaskCacheEntries / 2);
}

// A 200×40 black canvas with white size-24 text on a baseline at 30.
Canvas drawn(std::string_view text, int align, double x, double alpha, double spacing,
             std::string_view weight = "bold") {
  Canvas c = NewCanvas(200, 40, black);
  c.Text(text, align, weight, x, 30, 24, white, alpha, spacing);
  return c;
}

TEST(Font, TextAlignmentAlphaAndWeight) {
  const double w = Measure("Wave 42", "bold", 24);
  Canvas c;
  c = NewCanvas(200, 40, black);
  EXPECT_DOUBLE_EQ(c.Text("Wave 42", 1, "bold", 150, 30, 24, white, 1, 0), w);
  // Text returns the full width: seven runes with spacing 3 add six gaps.
  EXPECT_DOUBLE_EQ(c.Text("Wave 42", -1, "bold", 0, 30, 24, white, 1, 3), w + 6 * 3);

  EXPECT_EQ(drawn("Wave 42", 1, 150, 1, 0).Pix, drawn("Wave 42", -1, 150 - w, 1, 0).Pix);
  // Centring with spacing 2 shifts by half of w plus six gaps of 2.
  EXPECT_EQ(drawn("Wave 42", 0, 100, 1, 2).Pix, drawn("Wave 42", -1, 100 - (w + 12) / 2, 1, 2).Pix);
  EXPECT_EQ(drawn("Wave", -1, 10, 0, 0).Pix, drawn("Wave", -1, 10, 1, 0).Pix);
  EXPECT_EQ(drawn("Wave", -1, 10, 1, 0, "").Pix, drawn("Wave", -1, 10, 1, 0, "bold").Pix);
  EXPECT_NE(drawn("Wave", -1, 10, 1, 0, "medium").Pix, drawn("Wave", -1, 10, 1, 0, "bold").Pix);

  // At alpha 0.5 on black, the brightest channel reaches exactly 0.5.
  Canvas half = drawn("W", -1, 10, 0.5, 0);
  double hi = 0;
  for (double v : half.Pix) hi = std::max(hi, v);
  EXPECT_NEAR(hi, 0.5, 1e-6);

  // Off-canvas and absurd positions are clipped.
  Canvas off = NewCanvas(20, 20, black);
  // These calls only have to return: huge and NaN positions must be clipped without drawing or
  // crashing.
  off.Text("Wave", -1, "bold", -1e300, 1e300, 24, white, 1, 0);
  off.Text("Wave", -1, "bold", std::nan(""), 10, 24, white, 1, 0);
}

TEST(Font, ConcurrentDrawing) {
  // Eight threads churn the cache with other masks, then each must redraw exactly the
  // single-threaded reference.
  const auto want = drawn("Temp 23°", -1, 4, 1, 0, "medium").Pix;
  std::vector<std::thread> ts;
  std::vector<int> same(8, 0);
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        scaledMask("black", char32_t('0' + (i + t) % 10), 10 + i);
      }
      same[size_t(t)] = drawn("Temp 23°", -1, 4, 1, 0, "medium").Pix == want;
    });
  }
  for (auto& t : ts) t.join();
  for (int s : same) EXPECT_TRUE(s);
}

TEST(Golden, Text) {
  // One picture covers all three weights, kerning, the degree sign and arrows, curly quotes, and
  // centred text with alpha and spacing.
  Canvas c = NewCanvas(220, 112, cardBottom);
  c.Text("Medium 0123 AV To", -1, "medium", 6, 20, 16, defaultText, 1, 0);
  c.Text("Bold 45°C ↑↓ ‘q’", -1, "bold", 6, 46, 20, warnColor, 1, 0);
  c.Text("Black 6789", -1, "black", 6, 78, 28, dropLight, 1, 0);
  c.Text("centred · spaced", 0, "medium", 110, 104, 12, defaultMuted, 0.8, 1.5);
  EXPECT_TRUE(golden::Matches(c.Image(), "text"));
}

}  // namespace
}  // namespace vantorel::gfx
