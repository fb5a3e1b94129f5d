#include "gfx/weather.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gfx/kinds.h"
#include "gfx/kinds_testing.h"
#include "gfx/palette.h"
#include "gfx/sheet_test.h"
#include "gfx/testing/golden.h"

namespace vantorel::gfx {
namespace {

using testing::IsColor;
using testing::NearRGB;

Image weather(int w, int h, const std::string& key, const std::string& bg = "", bool card = false) {
  Spec s;
  s.Kind = "weather";
  s.Bg = bg;
  s.Card = card;
  return Render(w, h, s, testing::Text(key));
}

TEST(Weather, IconKey) {
  ASSERT_EQ(weatherKeys.size(), 13u);
  EXPECT_EQ(weatherKeys.front(), "clear-day");
  EXPECT_EQ(weatherKeys.back(), "sunset");
  for (std::string_view k : weatherKeys) EXPECT_EQ(WeatherIconKey(k), k);
  for (const char* other : {"Rain", " rain", "rain ", "thunder", "", "CLOUDY", "clear"}) {
    EXPECT_EQ(WeatherIconKey(other), "cloudy") << '"' << other << '"';
  }
  // Anything that is not a key draws the cloudy picture.
  EXPECT_TRUE(testing::SamePixels(weather(60, 60, "thunder"), weather(60, 60, "cloudy")));
  EXPECT_FALSE(testing::SamePixels(weather(60, 60, "rain"), weather(60, 60, "cloudy")));
}

TEST(Weather, Golden) {
  for (int side : {100, 88}) {
    std::vector<std::vector<Image>> rows(2);
    for (size_t i = 0; i < weatherKeys.size(); ++i) {
      rows[i < 7 ? 0 : 1].push_back(weather(side, side, std::string(weatherKeys[i])));
    }
    EXPECT_TRUE(golden::Matches(testsheet::Sheet(rows), "weather_" + std::to_string(side)));
  }
  // A wide picture on a coloured background and over a card.
  EXPECT_TRUE(golden::Matches(testsheet::Sheet({{weather(160, 96, "storm", "#10243F"),
                                                 weather(96, 96, "sunrise", "#1E1B4B", true),
                                                 weather(96, 96, "partly-night", "", true)}}),
                              "weather_bg"));
}

// At 100 × 100 one unit is one pixel: the sun's disc has radius 25 around (50, 50) and its rays
// run from 32.5 to 40.5 pixels out, with round ends 2.125 pixels wide on each side.
TEST(Weather, SunGeometry) {
  const Image img = weather(100, 100, "clear-day");
  Canvas glow = NewCanvas(100, 100, black);
  glow.Glow(SDCircle(50, 50, 25), Solid(sunAmber, 0.28), 25, 25, 75, 75, 12.5);
  const Image halo = glow.Image();

  const RGB disc = Mix(sunCore, sunOrange, (49.5 - 25) / 50);
  EXPECT_TRUE(IsColor(img.At(73, 49), disc));  // 23.5 px out: inside the disc
  struct Probe {
    int x;
    bool ray;
  };
  // Along the ray that points right (row 49 lies half a pixel above it).
  const Probe probes[] = {{76, false}, {78, false}, {81, true},
                          {86, true},  {90, true},  {93, false}};
  for (const Probe& p : probes) {
    const uint8_t* got = img.At(p.x, 49);
    if (p.ray) {
      const uint8_t* h = halo.At(p.x, 49);
      const RGB under{h[0] / 255.0, h[1] / 255.0, h[2] / 255.0};
      EXPECT_TRUE(IsColor(got, Mix(under, sunGold, 0.95))) << p.x;
    } else {
      EXPECT_TRUE(NearRGB(got, halo.At(p.x, 49))) << p.x;  // only the glow
    }
  }
  // The mirror image on the left, and the ray pointing down.
  EXPECT_TRUE(NearRGB(img.At(9, 50), img.At(90, 50)));
  EXPECT_TRUE(NearRGB(img.At(50, 90), img.At(90, 50)));
}

// A wider canvas keeps the 100-unit square in the middle; the sides are background.
TEST(Weather, WideCanvasCentres) {
  for (const char* key : {"clear-day", "showers", "sunset"}) {
    const Image square = weather(100, 100, key);
    const Image wide = weather(200, 100, key);
    for (int y = 0; y < 100; ++y) {
      for (int x = 0; x < 100; ++x) {
        ASSERT_TRUE(NearRGB(wide.At(x + 50, y), square.At(x, y), 0)) << key << " " << x << "," << y;
      }
    }
    const uint8_t bg[3] = {0, 0, 0};
    for (int y = 0; y < 100; ++y) {
      for (int x : {0, 20, 40, 160, 180, 199}) ASSERT_TRUE(NearRGB(wide.At(x, y), bg, 0)) << key;
    }
  }
}

// Sunrise and sunset differ only in the half sun's lower colour, the reflections and the arrow.
TEST(Weather, SunriseAndSunsetDifferOnlyWhereTheyShould) {
  const Image rise = weather(100, 100, "sunrise");
  const Image set = weather(100, 100, "sunset");
  struct Box {
    int x0, y0, x1, y1;  // inclusive
    int diffs = 0;
  };
  // cx = cy = 50, the horizon at 62, sun radius 21; each box grown by its ramp.
  Box boxes[] = {{27, 39, 73, 64}, {34, 66, 66, 77}, {39, 7, 61, 33}};
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) {
      if (NearRGB(rise.At(x, y), set.At(x, y), 0)) continue;
      bool inside = false;
      for (Box& b : boxes) {
        if (x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1) {
          inside = true;
          ++b.diffs;
        }
      }
      EXPECT_TRUE(inside) << x << "," << y;
    }
  }
  for (const Box& b : boxes) EXPECT_GT(b.diffs, 20) << b.x0 << "," << b.y0;
  // The arrow points up for sunrise: its head strokes reach the tip's row only at the top.
  const RGB arrow = Hex("#FDE68A", black);
  EXPECT_TRUE(IsColor(rise.At(45, 17), arrow, 2));  // a head stroke below the top tip
  EXPECT_TRUE(IsColor(set.At(45, 23), arrow, 2));   // ... above the bottom tip
  EXPECT_FALSE(IsColor(rise.At(45, 23), arrow, 8));
  EXPECT_FALSE(IsColor(set.At(45, 17), arrow, 8));
}

// Below the horizon the ground is painted in bg across the whole width, over the card too.
TEST(Weather, GroundHidesTheCard) {
  const RGB bg = Hex("#203040", black);
  for (const char* key : {"sunrise", "sunset"}) {
    const Image img = weather(100, 100, key, "#203040", true);
    for (int y : {64, 65, 66, 78, 90, 99}) {
      for (int x = 0; x < 100; ++x)
        ASSERT_TRUE(IsColor(img.At(x, y), bg, 0)) << key << x << "," << y;
    }
  }
  // Elsewhere the card shows in those rows.
  const Image other = weather(100, 100, "rain", "#203040", true);
  EXPECT_FALSE(IsColor(other.At(50, 99), bg, 0));
}

}  // namespace
}  // namespace vantorel::gfx
