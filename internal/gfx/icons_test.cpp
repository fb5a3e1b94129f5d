#include "gfx/icons.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/canvas.h"
#include "gfx/palette.h"
#include "gfx/testing/golden.h"

namespace vantorel::gfx {
namespace {

// Every icon of the table, in table order.
const std::vector<std::string> kAll = {
    "alert", "bell",      "bolt",  "chat",   "check", "clock", "cloud",  "code",
    "cpu",   "cup",       "disk",  "dot",    "fire",  "game",  "gpu",    "headset",
    "heart", "hourglass", "mail",  "memory", "moon",  "music", "net",    "noentry",
    "pause", "people",    "phone", "play",   "send",  "spark", "target", "wifi"};

// True when two shapes agree at every pixel centre of a 48-pixel placement.
bool sameShape(const Shape& a, const Shape& b) {
  for (int j = 0; j < 48; ++j) {
    for (int i = 0; i < 48; ++i) {
      if (a(i + 0.5, j + 0.5) != b(i + 0.5, j + 0.5)) return false;
    }
  }
  return true;
}

TEST(Icons, ContactSheet) {
  // Big icons for the eye, key-sized ones under each row for the one-pixel ramp.
  constexpr int kCols = 8, kCell = 60, kSmallRow = 24;
  Canvas c = NewCanvas(kCols * kCell, 4 * (kCell + kSmallRow), Hex("#101622", black));
  for (size_t n = 0; n < kAll.size(); ++n) {
    const double x = double(n % kCols) * kCell + kCell / 2.0;
    const double y = double(n / kCols) * (kCell + kSmallRow);
    c.Icon(kAll[n], x, y + kCell / 2.0, 48, white, 1);
    c.Icon(kAll[n], x, y + kCell + kSmallRow / 2.0, 16, Hex("#22D3EE", black), 1);
  }
  EXPECT_TRUE(golden::Matches(c.Image(), "icons_sheet"));
}

TEST(Icons, UnknownNamesDrawTheDot) {
  const Shape dot = iconSDF("dot", 24, 24, 48);
  for (const char* name : {"Moon", "MOON", "", "moon ", "nope"}) {
    EXPECT_TRUE(sameShape(iconSDF(name, 24, 24, 48), dot)) << '"' << name << '"';
  }
  // ... and nothing that is in the table or offered to authors does.
  std::vector<std::string> named = kAll;
  named.insert(named.end(), IconNames().begin(), IconNames().end());
  for (const std::string& name : named) {
    if (name == "dot") continue;
    EXPECT_FALSE(sameShape(iconSDF(name, 24, 24, 48), dot)) << name;
  }
}

TEST(Icons, OfferedNamesLeaveOutTheOfficeIcons) {
  const std::vector<std::string> want = {
      "chat",  "mail",  "bell",  "spark", "check", "alert",  "clock", "bolt",   "cpu",
      "music", "send",  "phone", "code",  "moon",  "dot",    "game",  "people", "play",
      "pause", "heart", "wifi",  "cloud", "fire",  "memory", "gpu",   "disk",   "net"};
  EXPECT_EQ(IconNames(), want);
}

TEST(Icons, EveryIconStaysInsideItsSquare) {
  // At 10 pixels per unit a transcription slip past the grid's edge shows as coverage outside.
  constexpr double kSize = 240;
  for (const std::string& name : kAll) {
    const Shape s = iconSDF(name, kSize / 2, kSize / 2, kSize);
    double nearest = 1e9;
    for (double t = -20; t <= kSize + 20; t += 0.5) {
      for (double edge : {-0.5, kSize + 0.5}) {
        nearest = std::min({nearest, s(t, edge), s(edge, t)});
      }
    }
    EXPECT_GT(nearest, 0.5) << name;
  }
  // The cpu pins come closest: their round ends are 0.6 units inside.
  const Shape cpu = iconSDF("cpu", 120, 120, 240);
  EXPECT_NEAR(cpu(90, 0), 6, 1e-9);
}

TEST(Icons, CoverageAlphaAndCutParts) {
  Canvas c = NewCanvas(24, 24, black);
  c.Icon("moon", 12, 12, 24, white, 1);
  auto at = [&](int x, int y) { return c.Pix[(size_t(y) * 24 + size_t(x)) * 3]; };
  EXPECT_EQ(at(5, 12), 1.0);  // inside the crescent
  EXPECT_EQ(at(16, 8), 0.0);  // in the bite

  Canvas half = NewCanvas(24, 24, black);
  half.Icon("dot", 12, 12, 24, white, 0.5);
  EXPECT_DOUBLE_EQ(half.Pix[(12 * 24 + 12) * 3], 0.5);

  // The headset's band is only its upper half; the people's bodies are cut flat.
  const Shape headset = iconSDF("headset", 12, 12, 24);
  EXPECT_GT(headset(12, 21.5), 0);  // where the band's lower half would be
  EXPECT_LT(headset(12, 4.5), 0);
  const Shape people = iconSDF("people", 12, 12, 24);
  EXPECT_LT(people(9, 21.4), 0);
  EXPECT_GT(people(9, 21.6), 0);
}

}  // namespace
}  // namespace vantorel::gfx
