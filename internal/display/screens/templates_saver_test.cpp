#include <gtest/gtest.h>

#include <algorithm>

#include "display/screens/templates.h"

namespace vantorel::display {
namespace {

TEST(SaverRandom, KnownSequenceAndFairDraws) {
  // The published SplitMix64 sequence: the saver texts depend on nothing but these numbers.
  SaverRandom r(1234567);
  EXPECT_EQ(r.Next(), 6457827717110365317ull);
  EXPECT_EQ(r.Next(), 3203168211198807973ull);
  EXPECT_EQ(r.Next(), 9817491932198370423ull);

  SaverRandom d(42);
  int seen[7] = {};
  for (int i = 0; i < 7000; ++i) {
    const uint64_t v = d.Below(7);
    ASSERT_LT(v, 7u);
    ++seen[v];
  }
  for (int n : seen) EXPECT_GT(n, 0);
  EXPECT_EQ(SaverRandom(1).Below(1), 0u);
  EXPECT_EQ(SaverRandom(1).Below(0), 0u);
  // A k just above 2^63 rejects about half of the raw draws and still stays below k.
  SaverRandom big(7);
  const uint64_t k = (uint64_t(1) << 63) + 5;
  for (int i = 0; i < 100; ++i) ASSERT_LT(big.Below(k), k);
}

TEST(SaverTexts, ScatterAndSpacedLine) {
  // The same seed gives the same text; another seed another one.
  EXPECT_EQ(scatter(11, 140, 9, {".", "*", "."}), scatter(11, 140, 9, {".", "*", "."}));
  EXPECT_NE(scatter(11, 140, 9, {".", "*", "."}), scatter(12, 140, 9, {".", "*", "."}));

  const std::string full = scatter(5, 50, 1, {"x", "y"});
  EXPECT_EQ(full.size(), 50u);
  EXPECT_EQ(full.find(' '), std::string::npos) << "one-in 1 fills every place";

  const std::string stars = scatter(13, 140, 8, {"*", "+", "*", "."});
  EXPECT_EQ(stars.size(), 140u);
  EXPECT_EQ(stars.find_first_not_of(" *+."), std::string::npos);

  // A text that came out all blank starts with the first glyph: one place with a huge one-in
  // number almost never draws a glyph.
  for (uint64_t seed = 0; seed < 20; ++seed) {
    EXPECT_EQ(scatter(seed, 3, int64_t(1) << 40, {"<>", "o"}), "<>  ") << seed;
  }

  for (uint64_t seed : {23u, 24u, 25u, 26u}) {
    const std::vector<std::string> glyphs = {"<><", "o  .  o", "<'))><"};
    const std::string line = spacedLine(seed, glyphs, 22);
    EXPECT_EQ(line, spacedLine(seed, glyphs, 22));
    EXPECT_GE(line.size(), 120u);
    ASSERT_GE(line.size(), 10u);
    EXPECT_EQ(line.substr(line.size() - 10), std::string(10, ' '));
    // The glyphs run to 110 bytes or more; exactly 10 blanks follow the last one.
    const size_t body = line.find_last_not_of(' ') + 1;
    EXPECT_GE(body, 110u);
    EXPECT_EQ(body + 10, line.size());
    EXPECT_EQ(line.substr(0, 6), std::string(6, ' ')) << "every glyph has 6 blanks before it";
  }
  // A gap of 1 gives exactly six blanks before every glyph.
  EXPECT_EQ(spacedLine(3, {"#"}, 1).substr(0, 14), "      #      #");
}

TEST(SaverTexts, Scenes) {
  const Scene space = SpaceSaver();
  for (const auto& w : space.Widgets) {
    if (w.Name.rfind("Stars", 0) == 0) {
      EXPECT_EQ(w.Text.size(), 140u) << w.Name;
      EXPECT_EQ(w.LongMode, "SCROLL_CIRCULAR");
    }
  }
  EXPECT_EQ(space.Widgets[3].Graphic->Kind, "planet");
  EXPECT_EQ(space.Widgets[3].RowSpan, 3);

  const Scene rain = RainSaver();
  EXPECT_TRUE(rain.EverySecond);
  EXPECT_EQ(rain.Widgets[4].Name, "Code 5");
  EXPECT_EQ(rain.Widgets[4].Text, "{{saver.rain.4|default: }}");
  EXPECT_EQ(rain.Widgets[4].Fg, rain.Widgets[0].Fg);

  const Scene sea = AquariumSaver();
  for (size_t i = 2; i <= 5; ++i) {
    const std::string& t = sea.Widgets[i].Text;
    EXPECT_EQ(t.substr(t.size() - 10), std::string(10, ' ')) << sea.Widgets[i].Name;
  }
  EXPECT_EQ(sea.Widgets[6].Text.size(), 66u);
  EXPECT_EQ(sea.Widgets[7].Align, "CENTER");
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(sea.Widgets[i].Align, "LEFT");
  for (const auto* s : {&space, &rain, &sea}) {
    EXPECT_EQ(s->Template, "saver@1");
    ASSERT_TRUE(s->LEDs);
    EXPECT_EQ(s->LEDs->Effect, "breathe");
    EXPECT_EQ(s->Grid.Gap, 0);
  }
}

}  // namespace
}  // namespace vantorel::display
