/*
 * Tests the status table and its two drawing kinds. Every field and the order of the table are
 * pinned. Lookup ignores case but not spaces and falls back to available. Renders are compared
 * with the "status" golden sheet. The helper sets the kind on a Spec and leaves Str empty when has
 * is false.
 */
#include "gfx/status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/kinds.h"
#include "gfx/sheet_test.h"
#include "gfx/testing/golden.h"

namespace vantorel::gfx {
namespace {

Image status(const std::string& kind, int w, int h, const std::string& id, bool has = true,
             const std::string& bg = "") {
  Spec s;
  s.Kind = kind;
  s.Bg = bg;
  Value v;
  if (has) v.Str = id;
  return Render(w, h, s, v);
}

TEST(Status, Table) {
  struct Row {
    const char *id, *word, *line, *color, *icon;
  };
  const Row want[] = {
      {"available", "AVAILABLE", "Come on in", "#22C55E", "check"},
      {"busy", "BUSY", "Only if it's urgent", "#F59E0B", "hourglass"},
      {"dnd", "DO NOT DISTURB", "Please come back later", "#EF4444", "noentry"},
      {"meeting", "IN A MEETING", "Back when it's over", "#3B82F6", "people"},
      {"call", "ON A CALL", "Shh, I'm on a call", "#F43F5E", "headset"},
      {"focus", "FOCUSING", "Deep work: please don't interrupt", "#A855F7", "target"},
      {"lunch", "AT LUNCH", "Back soon", "#FB923C", "cup"},
      {"away", "AWAY", "Back later", "#64748B", "moon"},
  };
  // The size check is an ASSERT so the loop below never indexes past the table.
  ASSERT_EQ(statusDefs().size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const StatusDef& d = statusDefs()[i];
    EXPECT_EQ(d.ID, want[i].id);
    EXPECT_EQ(d.Word, want[i].word);
    EXPECT_EQ(d.Line, want[i].line);
    EXPECT_EQ(d.Color, want[i].color);
    EXPECT_EQ(d.Icon, want[i].icon);
  }
}

TEST(Status, ByIDIgnoresCaseAndFallsBackToAvailable) {
  struct Case {
    const char *id, *want;
  };
  // Surrounding spaces are not trimmed, so " dnd" and "dnd " fall back just like an unknown id.
  const Case cases[] = {{"DND", "dnd"},           {"Meeting", "meeting"}, {"away", "away"},
                        {"holiday", "available"}, {"", "available"},      {" dnd", "available"},
                        {"dnd ", "available"}};
  for (const Case& c : cases) EXPECT_EQ(StatusByID(c.id).ID, c.want) << '"' << c.id << '"';
}

TEST(Status, NoValueDrawsAvailable) {
  for (const char* kind : {"statusicon", "statusword"}) {
    // A missing string and an unknown one must both give exactly the pixels of available, for each
    // kind.
    EXPECT_EQ(status(kind, 96, 96, "", false).pix, status(kind, 96, 96, "available").pix) << kind;
    EXPECT_EQ(status(kind, 96, 96, "nope").pix, status(kind, 96, 96, "available").pix) << kind;
  }
}

TEST(Status, Golden) {
  std::vector<Image> icons, words;
  for (const StatusDef& d : statusDefs()) {
    icons.push_back(status("statusicon", 72, 72, d.ID));
    words.push_back(status("statusword", 120, 60, d.ID));
  }
  // A white background pulls the ring and the cut-out icon toward white.
  std::vector<Image> edge = {status("statusicon", 96, 96, "focus", true, "#FFFFFF"),
                             status("statusicon", 480, 320, "meeting"),
                             status("statusicon", 8, 8, "dnd")};
  std::vector<Image> wide = {status("statusword", 480, 120, "dnd"),
                             status("statusword", 240, 80, "lunch", true, "#FFFFFF")};
  // Sheet rows: eight icons, the eight words in two rows of four, two wide words, then icons on
  // white, at 480x320 and at 8x8.
  EXPECT_TRUE(golden::Matches(testsheet::Sheet({icons,
                                                {words[0], words[1], words[2], words[3]},
                                                {words[4], words[5], words[6], words[7]},
                                                wide,
                                                edge}),
                              "status"));
}

}  // namespace
}  // namespace vantorel::gfx
