/*
 * Checks the exact JSON of the fixed frames: key lights, the message screen, both progress forms
 * over many fractions, and long titles held to kFrameLimit. The expected progress frames are
 * written out by two helpers, progressGrid and panel, rather than taken from the code under test.
 * This way any change in widget order, ids, colours or rounding shows up as a string difference.
 * The cases pin the rounding of percent, bar cells and canvas bar, and the clamping of done and
 * total.
 */
#include "display/fixed_frames.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "display/grid_frames.h"

namespace vantorel::display {
namespace {

// "red" does not normalise and the empty string stays empty, so both become null in place. " #abc
// " is trimmed and expanded to #AABBCC. With no colours, the keys field is left out entirely.
TEST(LEDFrame, KeysSortedAndColoursNormalised) {
  struct Case {
    std::vector<std::string> colors;
    bool grid;
    std::string want;
  } cases[] = {
      {{"#22d3ee", "red", "", " #abc ", "00ff00"},
       true,
       R"({"cmd":"update","layout":"grid","leds":{"on":true,"keys":["#22D3EE",null,null,"#AABBCC","#00FF00"]}})"},
      {{"#22D3EE"},
       false,
       R"({"cmd":"update","fullscreen":true,"leds":{"on":true,"keys":["#22D3EE"]}})"},
      {{}, false, R"({"cmd":"update","fullscreen":true,"leds":{"on":true}})"},
      {{}, true, R"({"cmd":"update","layout":"grid","leds":{"on":true}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(LEDFrame(c.colors, c.grid), c.want);
}

TEST(MessageFrame, OneCentredText) {
  struct Case {
    std::string text, fg, bg;
    bool fullscreen;
    std::string want;
  } cases[] = {
      // Texts go out as written: no bindings, symbols or HTML escaping.
      {"Caf\xC3\xA9 <b> & \"{{cpu.load}}\"", "#fff", "nope", false,
       R"({"cmd":"start","layout":"grid","fullscreen":false,"grid":{"cols":["*"],"rows":["*"],"gap":0,"pad":8},"widgets":[{"id":0,"type":"text","row":0,"col":0,"text":"Café <b> & \"{{cpu.load}}\"","fg":"#FFFFFF","align":"CENTER","long_mode":"WRAP"}]})"},
      {"", "", "#0d1322", true,
       R"({"cmd":"start","layout":"grid","fullscreen":true,"grid":{"cols":["*"],"rows":["*"],"gap":0,"pad":8},"widgets":[{"id":0,"type":"text","row":0,"col":0,"text":"","bg":"#0D1322","align":"CENTER","long_mode":"WRAP"}]})"},
      // Too long for one frame: the screen without its text comes first.
      {std::string(3000, 'a'), "#FFFFFF", "#000000", true,
       R"({"cmd":"start","layout":"grid","fullscreen":true,"grid":{"cols":["*"],"rows":["*"],"gap":0,"pad":8},"widgets":[{"id":0,"type":"text","row":0,"col":0,"fg":"#FFFFFF","bg":"#000000","align":"CENTER","long_mode":"WRAP"}]})"},
  };
  for (const auto& c : cases) {
    auto got = MessageFrame(c.text, c.fg, c.bg, c.fullscreen);
    ASSERT_TRUE(got) << got.error().What();
    EXPECT_EQ(*got, c.want);
  }
}

// The grid progress screen as it should read, texts left out when they are empty.
std::string progressGrid(const std::string& title, const std::vector<std::string>& cells,
                         const std::string& percent, const std::string& status) {
  // An empty text leaves the "text" field out of a widget.
  auto text = [](const std::string& t) {
    return t.empty() ? std::string() : R"("text":")" + t + R"(",)";
  };
  std::string s =
      R"({"cmd":"start","layout":"grid","fullscreen":true,"grid":{"cols":["*","*","*","*","*","*","*","*"],"rows":["*","40","30","34","28","*"],"gap":5,"pad":28},"widgets":[)";
  // The title is widget 0 on row 1, spanning all eight columns.
  s += R"({"id":0,"type":"text","row":1,"col":0,"col_span":8,)" + text(title) +
       R"("fg":"#E2E8F0","bg":"#000000","align":"CENTER","long_mode":"DOT"},)";
  // Cells get ids 1 to 8. An empty title stands for the text-free form of the frame, in which
  // cells carry no text field either.
  for (size_t k = 0; k < cells.size(); ++k) {
    s += R"({"id":)" + std::to_string(k + 1) + R"(,"type":"text","row":2,"col":)" +
         std::to_string(k) + (title.empty() ? "" : R"(,"text":"")") + R"(,"bg":")" + cells[k] +
         R"(","border-radius":4},)";
  }
  // Percent and status follow the cells, as ids 9 and 10.
  s += R"({"id":9,"type":"text","row":3,"col":0,"col_span":8,)" + text(percent) +
       R"("fg":"#67E8F9","bg":"#000000","align":"CENTER"},)";
  s += R"({"id":10,"type":"text","row":4,"col":0,"col_span":8,)" + text(status) +
       R"("fg":"#94A3B8","bg":"#000000","align":"CENTER"}]})";
  return s;
}

constexpr const char* F = "#22D3EE";  // full
constexpr const char* P = "#0E7490";  // partly full
constexpr const char* E = "#1E293B";  // empty

// One canvas update panel, 480 wide at x 0, as progressPanel writes it.
std::string panel(int y, int h, const std::string& text, const char* fg) {
  return R"({"cmd":"update","fullscreen":true,"x":0,"y":)" + std::to_string(y) +
         R"(,"w":480,"h":)" + std::to_string(h) + R"(,"text":")" + text + R"(","fg":")" + fg +
         R"(","bg":"#000000","align":"CENTER"})";
}

// Worked cases: 2 of 3 gives x 0.667, so cells 0 to 4 are full (5/8 = 0.625), cell 5 is partly
// full, percent is 67 and the bar has 13 '#' (13.33 + 0.5 rounds down to 13). 1 of 40 gives 3%
// from 2.5 + 0.5, one '#' and a first cell that is only partly full.
TEST(ProgressFrames, GridAndPanels) {
  struct Case {
    int64_t done, total;
    std::vector<std::string> cells;
    std::string percent, status, bar;
  } cases[] = {
      {3,
       16,
       {F, P, E, E, E, E, E, E},
       "19%",
       "3 of 16 pictures - first time only",
       "[####----------------]"},
      {0,
       10,
       {E, E, E, E, E, E, E, E},
       "0%",
       "0 of 10 pictures - first time only",
       "[--------------------]"},
      {1,
       8,
       {F, E, E, E, E, E, E, E},
       "13%",
       "1 of 8 pictures - first time only",
       "[###-----------------]"},
      {1,
       3,
       {F, F, P, E, E, E, E, E},
       "33%",
       "1 of 3 pictures - first time only",
       "[#######-------------]"},
      {2,
       3,
       {F, F, F, F, F, P, E, E},
       "67%",
       "2 of 3 pictures - first time only",
       "[#############-------]"},
      {1,
       40,
       {P, E, E, E, E, E, E, E},
       "3%",
       "1 of 40 pictures - first time only",
       "[#-------------------]"},
      // Totals below 1 count as 1, done is kept within 0..total.
      {5,
       0,
       {F, F, F, F, F, F, F, F},
       "100%",
       "Done - starting the screen",
       "[####################]"},
      {-2,
       4,
       {E, E, E, E, E, E, E, E},
       "0%",
       "0 of 4 pictures - first time only",
       "[--------------------]"},
      {9,
       4,
       {F, F, F, F, F, F, F, F},
       "100%",
       "Done - starting the screen",
       "[####################]"},
  };
  // Each case checks the single grid frame, the non-canvas list holding that frame, and the five
  // canvas frames.
  for (const auto& c : cases) {
    const std::string where = std::to_string(c.done) + " of " + std::to_string(c.total);
    const std::string grid = progressGrid("{refresh}  Pictures", c.cells, c.percent, c.status);
    EXPECT_EQ(ProgressFrame("Pictures", c.done, c.total), grid) << where;
    EXPECT_EQ(ProgressFrames("Pictures", c.done, c.total, false), std::vector<std::string>{grid})
        << where;
    EXPECT_EQ(ProgressFrames("Pictures", c.done, c.total, true),
              (std::vector<std::string>{
                  R"({"cmd":"start","fullscreen":true,"clear_canvas":true})",
                  panel(80, 40, "{refresh}  Pictures", "#E2E8F0"),
                  panel(135, 36, c.bar, "#22D3EE"),
                  panel(176, 36, c.percent, "#67E8F9"),
                  panel(220, 34, c.status, "#94A3B8"),
              }))
        << where;
  }
}

TEST(ProgressFrames, LongTitleStaysWithinTheLimit) {
  // A title far over the limit: the grid form falls back to its text-free first frame, and the
  // canvas title panel is cut to fit.
  const std::string title(3000, 't');
  // The grid of cells goes first, without any of its texts.
  EXPECT_EQ(ProgressFrame(title, 1, 8), progressGrid("", {F, E, E, E, E, E, E, E}, "", ""));

  auto panels = ProgressFrames(title, 1, 8, true);
  ASSERT_EQ(panels.size(), 5u);
  // room is the number of one-byte 't' characters that fill the title panel exactly up to
  // kFrameLimit.
  const size_t room = kFrameLimit - panel(80, 40, "{refresh}  ", "#E2E8F0").size();
  EXPECT_EQ(panels[1], panel(80, 40, "{refresh}  " + std::string(room, 't'), "#E2E8F0"));
  EXPECT_EQ(panels[2], panel(135, 36, "[###-----------------]", "#22D3EE"));

  // Characters are cut whole, and invalid bytes (sent as U+FFFD) still end within the limit.
  std::string accented;
  for (int i = 0; i < 1500; ++i) accented += "\xC3\xA9";
  // Two-byte é characters must be cut whole. Lone 0xC3 bytes are invalid and grow to U+FFFD when
  // marshalled, so after the first cut the frame is still too long and the one-character loop has
  // to finish the trim.
  for (const std::string& t : {accented, std::string(1500, '\xC3')}) {
    for (const auto& p : ProgressFrames(t, 0, 1, true)) {
      EXPECT_LE(p.size(), kFrameLimit);
      EXPECT_TRUE(base::ValidUTF8(p));
    }
  }
}

}  // namespace
}  // namespace vantorel::display
