/*
 * Table tests for the picture-size rules. They cover PictureSize under budgets of 7744, 4096, 0
 * and odd values, and Settings::pictureSize under the cover, graph and small-picture settings.
 * They also check the fall-through order of pictureBg. The graphic and image helpers build the
 * widgets the tables use.
 */
#include "display/picture_size.h"

#include <gtest/gtest.h>

namespace vantorel::display {
namespace {

// Builds a graphic widget of the given kind. The card and bare flags select the dial and spark
// special cases in PictureSize.
Widget graphic(std::string kind, bool card = false, bool bare = false) {
  Widget w;
  w.Type = "graphic";
  w.Graphic = gfx::Spec{};
  w.Graphic->Kind = std::move(kind);
  w.Graphic->Card = card;
  w.Graphic->Bare = bare;
  return w;
}

// An image widget has no Graphic, so PictureSize sends it straight to fitArea.
Widget image() {
  Widget w;
  w.Type = "image";
  return w;
}

TEST(PictureSize, UnderABudget) {
  // Each expectation follows the code's rules. For the bare dial in 200 × 150 under 7744, the
  // budget is not small, so the height is min(150, 96) = 96 and the width is min(200, 96 × 5 / 4)
  // = 120. For the thin image, 2000 × 2 under 100 scales by about 0.158 to 316 × 0.3, and the
  // height is lifted to 8.
  struct Case {
    const char* name;
    Widget w;
    int64_t W, H, B;
    PicSize want;
  } cases[] = {
      {"gauge", graphic("gauge"), 200, 120, 7744, {88, 88}},
      {"bare dial", graphic("dial"), 200, 150, 7744, {120, 96}},
      {"number", graphic("number"), 240, 100, 7744, {136, 56}},
      {"monkey", graphic("monkey"), 200, 200, 7744, {140, 140}},
      {"planet", graphic("planet"), 200, 180, 7744, {140, 140}},
      {"jungle", graphic("jungle"), 480, 200, 7744, {166, 69}},
      {"small gauge", graphic("gauge"), 200, 120, 4096, {64, 64}},
      {"small bare dial", graphic("dial"), 200, 150, 4096, {80, 64}},
      {"small number", graphic("number"), 240, 100, 4096, {99, 41}},
      {"small monkey", graphic("monkey"), 200, 200, 4096, {64, 64}},
      {"small monkey that fits", graphic("monkey"), 60, 50, 4096, {60, 50}},
      {"dial on a card is square", graphic("dial", true), 200, 150, 7744, {88, 88}},
      {"square within its budget", graphic("ring"), 80, 120, 7744, {80, 80}},
      {"square without a budget", graphic("weather"), 300, 200, 0, {200, 200}},
      {"bare dial without a budget", graphic("dial"), 200, 150, 0, {120, 96}},
      {"bare dial in a short cell", graphic("dial"), 200, 40, 7744, {50, 40}},
      {"bare spark", graphic("spark", false, true), 300, 90, 7744, {300, 40}},
      {"small bare spark", graphic("spark", false, true), 300, 90, 1000, {300, 31}},
      {"bare spark without a budget", graphic("spark", false, true), 300, 90, 0, {300, 40}},
      {"framed spark scales", graphic("spark"), 300, 90, 7744, {160, 48}},
      {"statusword", graphic("statusword"), 240, 100, 7744, {166, 69}},
      {"statusword under a small budget", graphic("statusword"), 240, 100, 4096, {99, 41}},
      {"planet under a small budget", graphic("planet"), 200, 180, 4096, {67, 60}},
      {"jungle under a large budget", graphic("jungle"), 480, 200, 25600, {247, 103}},
      {"jungle without a budget", graphic("jungle"), 480, 200, 0, {166, 69}},
      {"image", image(), 240, 100, 7744, {136, 56}},
      {"image that fits", image(), 80, 60, 7744, {80, 60}},
      {"image without a budget", image(), 480, 320, 0, {480, 320}},
      {"thin image stays at least 8", image(), 2000, 2, 100, {316, 8}},
      {"empty cell", graphic("gauge"), 0, 0, 7744, {0, 0}},
  };
  // Each case carries its name in the failure message, so a broken row can be found in the table.
  for (const auto& c : cases) {
    EXPECT_EQ(PictureSize(c.W, c.H, c.B, c.w), c.want) << c.name;
  }
}

// A default Settings has an empty Pictures text, so it acts as the 88 mode with a cover side of
// 200 and a graph height of 40.
TEST(PictureSize, FromTheSettings) {
  Settings normal;
  Settings small;
  small.Pictures = "small";
  Settings bigCovers;
  bigCovers.CoverSize = 140;
  Settings hugeCovers;
  hugeCovers.CoverSize = 300;
  Settings smallCovers;
  smallCovers.SmallCovers = true;
  smallCovers.SmallGraphs = true;
  // Copying smallCovers keeps SmallCovers and SmallGraphs set while the small-picture mode is
  // added; the 64 side must still win.
  Settings smallEverything = smallCovers;
  smallEverything.Pictures = "small";

  // The 240 × 240 cell is larger than every cover side in the table, so the cover cases show
  // exactly the side the settings give.
  const Rect big{0, 0, 240, 240};
  const Widget art = graphic("art");
  const Widget spark = graphic("spark", false, true);
  struct Case {
    const char* name;
    Settings s;
    Rect cell;
    Widget w;
    PicSize want;
  } cases[] = {
      {"cover at 200", normal, big, art, {200, 200}},
      {"cover side from the settings", bigCovers, big, art, {140, 140}},
      {"cover side beyond 200", hugeCovers, big, art, {200, 200}},
      {"small covers", smallCovers, big, art, {88, 88}},
      {"small pictures win", smallEverything, big, art, {64, 64}},
      {"cover in a smaller cell", normal, Rect{0, 0, 120, 90}, art, {90, 90}},
      {"graph at 40", normal, Rect{0, 0, 300, 90}, spark, {300, 40}},
      {"small graphs", smallCovers, Rect{0, 0, 300, 90}, spark, {300, 32}},
      {"graph in small mode", small, Rect{0, 0, 300, 90}, spark, {300, 24}},
      {"graph in a short cell", normal, Rect{0, 0, 300, 20}, spark, {300, 20}},
      {"gauge at 88", normal, Rect{5, 5, 200, 120}, graphic("gauge"), {88, 88}},
      {"gauge at 64", small, Rect{5, 5, 200, 120}, graphic("gauge"), {64, 64}},
  };
  // The gauge cells start at 5, 5, but only the width and height reach PictureSize, so the
  // position plays no part.
  for (const auto& c : cases) EXPECT_EQ(c.s.pictureSize(c.cell, c.w), c.want) << c.name;

  EXPECT_EQ(normal.PictureSide(), 88);
  EXPECT_EQ(small.PictureSide(), 64);
  Settings off;
  off.Pictures = "off";
  // Only the exact text off turns pictures off; the empty default counts as on.
  EXPECT_FALSE(off.PicturesOn());
  EXPECT_TRUE(normal.PicturesOn());
}

// Each step adds a colour of higher priority: the scene background over black, the graphic's own
// colour over that, and the widget's colour over all unless it is a template.
TEST(PictureSize, BackgroundBehindAPicture) {
  Scene s;
  Widget w = graphic("gauge");
  EXPECT_EQ(pictureBg(s, w), "#000000");
  s.Background = "#101010";
  EXPECT_EQ(pictureBg(s, w), "#101010");
  w.Graphic->Bg = "#abc";
  EXPECT_EQ(pictureBg(s, w), "#abc") << "returned as written";
  w.Bg = "{{weather.color}}";
  EXPECT_EQ(pictureBg(s, w), "#abc") << "a bound colour is passed over";
  w.Bg = "#222";
  EXPECT_EQ(pictureBg(s, w), "#222");
}

}  // namespace
}  // namespace vantorel::display
