/*
 * Tests the AI state tile: the word list and its colours, value text matched ignoring case
 * (including Unicode folding), and golden renders. The goldens cover every state in a wide and a
 * square size, plus edge cases for background, aspect ratio and a tiny tile. Rendering goes
 * through Render with a Spec of kind "aistate".
 */
#include "gfx/ai_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/kinds.h"
#include "gfx/sheet_test.h"
#include "gfx/testing/golden.h"

namespace vantorel::gfx {
namespace {

Image tile(int w, int h, const std::string& state, const std::string& bg = "") {
  Spec s;
  s.Kind = "aistate";
  s.Bg = bg;
  Value v;
  v.Str = state;
  return Render(w, h, s, v);
}

TEST(AIState, WordsAndColours) {
  EXPECT_EQ(AIStateWords(), (std::vector<std::string>{"Offline", "Idle", "Thinking", "Working",
                                                      "Needs you", "Done"}));
  struct Case {
    const char* word;
    const char* want;
  };
  // The doubled space and the leading space show that the colour lookup does no trimming or space
  // folding.
  const Case cases[] = {
      {"Offline", "#64748B"},   {"", "#64748B"},           {"DONE", "#34D399"},
      {"idle", "#60A5FA"},      {"Working", "#F59E66"},    {"THINKING", "#A78BFA"},
      {"Needs You", "#FBBF24"}, {"needs  you", "#64748B"}, {" done", "#64748B"},
  };
  for (const Case& c : cases) EXPECT_EQ(AIStateColor(c.word).HexString(), c.want) << c.word;
}

TEST(AIState, ValueTextPicksTheTileIgnoringCase) {
  struct Case {
    const char* text;
    const char* tile;
  };
  const Case cases[] = {
      {"needs you", "Needs you"},    {"NEEDS YOU", "Needs you"}, {"Needs You", "Needs you"},
      {"THIN\u212AING", "Thinking"},  // the Kelvin sign folds to k
      {"needs  you", "Offline"},     {" Done", "Offline"},       {"", "Offline"},
      {"sleeping", "Offline"},
  };
  // A text counts as matching a look when its whole render is pixel-identical to that of the
  // canonical word.
  for (const Case& c : cases) {
    EXPECT_EQ(tile(200, 64, c.text).pix, tile(200, 64, c.tile).pix) << c.text;
  }
}

TEST(AIState, Golden) {
  std::vector<Image> wide, key;
  for (const std::string& word : AIStateWords()) {
    wide.push_back(tile(320, 100, word));
    key.push_back(tile(96, 96, word));
  }
  // A light background mixes the pill toward white; a narrow tile shrinks its texts to 6 pixels.
  std::vector<Image> edge = {tile(320, 100, "Working", "#FFFFFF"), tile(240, 60, "Thinking"),
                             tile(480, 320, "Needs you"), tile(8, 8, "Done")};
  // The rows pair the wide tiles two by two, then the four square keys, then the small edge cases,
  // with the 480 × 320 tile alone in the last row.
  EXPECT_TRUE(golden::Matches(testsheet::Sheet({{wide[0], wide[1]},
                                                {wide[2], wide[3]},
                                                {wide[4], wide[5]},
                                                key,
                                                {edge[0], edge[1], edge[3]},
                                                {edge[2]}}),
                              "aistate"));
}

}  // namespace
}  // namespace vantorel::gfx
