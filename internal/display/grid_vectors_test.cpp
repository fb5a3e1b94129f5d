// The web preview measures scenes with its own copy of the grid arithmetic, and its graphic
// picker names kinds of the graphics table; both sides check themselves against files in
// tests/testdata, which these tests write from Tracks, CellRects and gfx::Kinds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/file.h"
#include "display/scene.h"
#include "gfx/kinds.h"
#include "testutil/golden.h"

namespace vantorel::display {
namespace {

// Joins the numbers into a JSON array with ", " between items, so {1, 2} gives "[1, 2]" and an
// empty vector gives "[]".
std::string list(const std::vector<int64_t>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + std::to_string(v[i]);
  return out + "]";
}

// Same layout as list, but each item is put in double quotes exactly as it is, with no escaping,
// so the track strings used here hold no quote or backslash.
std::string quoted(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? ", \"" : "\"") + v[i] + "\"";
  return out + "]";
}

// Builds the whole golden text from the program's own Tracks and CellRects and compares it byte
// for byte with the stored file, so any change to the arithmetic, to the case tables or to the
// formatting below changes the file.
TEST(GridVectors, SharedWithThePreview) {
  struct TrackCase {
    std::vector<std::string> tracks;
    int64_t total, gap, pad;
  } trackCases[] = {
      {{"*", "*", "*"}, 320, 0, 0},
      {{"*", "*", "*"}, 200, 0, 0},
      {{"*", "2*", "60"}, 480, 4, 6},
      {{"40", "*", "*"}, 320, 6, 8},
      {{"100", "100", "400"}, 480, 10, 10},
      {{"0.5*", "*", "1.5*"}, 480, 3, 5},
      {{"300", "300"}, 480, 0, 0},
      {{"*"}, 480, 40, 60},
      {{"0", "*", "0"}, 200, 2, 0},
      {{}, 480, 0, 0},
      {{"*", "*", "*", "*", "*", "*", "*"}, 481, 1, 1},
  };
  // Normalised scenes only: the program cuts what runs past the screen, the preview does not.
  const char* scenes[] = {
      R"({"layout": "grid", "fullscreen": true, "grid": {"cols": ["*", "*"], "rows": ["*", "*"], "gap": 6, "pad": 8}, "widgets": [{"type": "text", "row": 0, "col": 0, "col_span": 2}, {"type": "text", "row": 1, "col": 1}]})",
      R"({"layout": "grid", "fullscreen": false, "grid": {"cols": ["40", "*", "2*"], "rows": ["*", "*", "*"], "gap": 4, "pad": 6}, "widgets": [{"type": "text", "row": 1, "col": 1, "row_span": 2, "col_span": 2}, {"type": "bar", "row": 2, "col": 0}]})",
      R"({"layout": "canvas", "fullscreen": true, "grid": {"cols": ["*"], "rows": ["*"], "gap": 0, "pad": 0}, "widgets": [{"type": "text", "x": 40, "y": 40, "w": 400, "h": 80}]})",
      R"({"layout": "grid", "fullscreen": true, "grid": {"cols": ["*", "*", "*", "*"], "rows": ["30", "*"], "gap": 5, "pad": 7}, "widgets": [{"type": "text", "row": 0, "col": 3}, {"type": "text", "row": 1, "col": 0, "col_span": 3}]})",
  };
  // The JSON is assembled by hand, indented by two spaces with one case per line, so a change to a
  // single case shows as a change to a single line of the golden.
  std::string out = "{\n  \"tracks\": [\n";
  bool first = true;
  // Each track case is written with its inputs, followed by the pixel sizes that Tracks returns
  // for them under "want".
  for (const auto& c : trackCases) {
    out += std::string(first ? "" : ",\n") + "    {\"tracks\": " + quoted(c.tracks) +
           ", \"total\": " + std::to_string(c.total) + ", \"gap\": " + std::to_string(c.gap) +
           ", \"pad\": " + std::to_string(c.pad) +
           ", \"want\": " + list(Tracks(c.tracks, c.total, c.gap, c.pad)) + "}";
    first = false;
  }
  out += "\n  ],\n  \"scenes\": [\n";
  first = true;
  // Each scene's text goes into the file exactly as written, next to the rectangles of its cells,
  // so the preview parses the very same JSON.
  for (const char* text : scenes) {
    auto s = ParseScene(text);
    // A scene that fails to parse stops the test, with the parser's message, before anything is
    // compared.
    ASSERT_TRUE(s) << s.error().What();
    s->Normalize();
    std::string rects = "[";
    bool firstRect = true;
    // Each rectangle is written as [x, y, w, h].
    for (const auto& r : s->CellRects()) {
      rects += std::string(firstRect ? "" : ", ") + "[" + std::to_string(r.X) + ", " +
               std::to_string(r.Y) + ", " + std::to_string(r.W) + ", " + std::to_string(r.H) + "]";
      firstRect = false;
    }
    out += std::string(first ? "" : ",\n") + "    {\"scene\": " + text +
           ",\n     \"rects\": " + rects + "]}";
    first = false;
  }
  out += "\n  ]\n}\n";

  // The file lives in the source tree rather than the build folder, so a regenerated golden lands
  // where it is kept.
  const std::string path = std::string(VANTOREL_SOURCE_DIR) + "/tests/testdata/grid_vectors.json";
  // With the update switch on, the file is rewritten atomically and then read back and compared
  // like on any other run, so an update run passes while a normal run fails on any difference.
  if (testutil::UpdateGolden()) {
    ASSERT_TRUE(base::WriteFileAtomic(path, out, 0644));
  }
  auto have = base::ReadFile(path);
  ASSERT_TRUE(have) << path;
  EXPECT_EQ(*have, out) << "regenerate with VANTOREL_UPDATE_GOLDEN=1";
}

// Every kind of the table with the facts the web UI relies on; the picker's list must be the
// pickable ones in this order (tests/web/pure.test.js).
TEST(SharedWithTheWebUI, GraphicKinds) {
  std::string out = "{\n  \"kinds\": [\n";
  bool first = true;
  // Kinds are written in table order, because the web UI's test compares the pickable ones in that
  // order; names are written unescaped.
  for (const gfx::Kind& k : gfx::Kinds()) {
    out += std::string(first ? "" : ",\n") + "    {\"name\": \"" + std::string(k.name) +
           "\", \"meter\": " + (k.meter ? "true" : "false") +
           ", \"square\": " + (k.square ? "true" : "false") +
           ", \"pickable\": " + (k.pickable ? "true" : "false") + "}";
    first = false;
  }
  out += "\n  ]\n}\n";
  // Same golden flow as the grid vectors: rewrite when updating, then always read back and
  // compare.
  const std::string path = std::string(VANTOREL_SOURCE_DIR) + "/tests/testdata/graphic_kinds.json";
  if (testutil::UpdateGolden()) {
    ASSERT_TRUE(base::WriteFileAtomic(path, out, 0644));
  }
  auto have = base::ReadFile(path);
  ASSERT_TRUE(have) << path;
  EXPECT_EQ(*have, out) << "regenerate with VANTOREL_UPDATE_GOLDEN=1";
}

}  // namespace
}  // namespace vantorel::display
