/*
 * Tests how bound data becomes a graphic value and when two specs share a key. Also tests how the
 * picture cache looks up, draws, prerenders and snapshots frames in a temporary directory. Within
 * each cache test, steps run in order on one cache, so later checks depend on the files earlier
 * steps left.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/file.h"
#include "base/json.h"
#include "data/testing/map_resolver.h"
#include "data/value.h"
#include "display/graphic_frames.h"
#include "display/picture_cache.h"
#include "gfx/image_decode.h"
#include "testutil/temp_dir.h"

namespace vantorel::display {
namespace {

namespace fs = std::filesystem;

gfx::Spec kind(std::string k) {
  gfx::Spec s;
  s.Kind = std::move(k);
  return s;
}

// Only ".png" files are counted, so index.json never changes the count.
size_t filesIn(const std::string& dir) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".png" ? 1 : 0;
  return n;
}

TEST(GraphicValue, FromTheLiveValues) {
  data::testing::MapResolver vals;
  vals.values["n"] = data::Value(7.0);
  vals.values["t"] = data::Value("12:05");
  vals.values["s"] = data::Value("42");
  vals.values["col"] = data::Value("red");
  vals.values["col2"] = data::Value("xyz");
  // A true flag reads as "on" and as the number 1.
  vals.values["yes"] = data::Value(true);

  struct Case {
    const char* name;
    gfx::Spec spec;
    std::string str;
    bool hasNum;
    double num;
  };
  auto digit = [](const char* bind, int64_t tile, const char* bind2 = "") {
    gfx::Spec s = kind("digit");
    s.Bind = bind;
    s.Tile = tile;
    s.Bind2 = bind2;
    return s;
  };
  auto bound = [](const char* k, const char* b) {
    gfx::Spec s = kind(k);
    s.Bind = b;
    return s;
  };
  // Unbound, the digit reads from its Chars. Tile 10 is the eleventh character, ':'.
  gfx::Spec clockChars = kind("digit");
  clockChars.Chars = "0123456789:";
  clockChars.Tile = 10;
  const Case cases[] = {
      {"a number", bound("gauge", "n"), "7", true, 7},
      {"a numeric text", bound("gauge", "s"), "42", true, 42},
      {"a flag", bound("gauge", "yes"), "on", true, 1},
      {"a numeric text on a state stays text", bound("state", "s"), "42", false, 0},
      {"a missing key", bound("gauge", "nope"), "", false, 0},
      {"digit of 7, tile 0", digit("n", 0), "w0", false, 0},
      {"digit of 7, tile 1", digit("n", 1), "w7", false, 0},
      {"digit of 12:05, tile 1", digit("t", 1), "w2", false, 0},
      {"digit of 12:05, tile 5", digit("t", 5), "w ", false, 0},
      {"digit coloured by bind2", digit("n", 1, "col"), "r7", false, 0},
      {"digit with a letter outside the colours", digit("n", 1, "col2"), "w7", false, 0},
      {"digit without bind shows its chars", clockChars, "w:", false, 0},
  };
  for (const auto& c : cases) {
    // With no history function, no history is asked for, even for a spark.
    const gfx::Value v = graphicValue(vals, nullptr, c.spec);
    EXPECT_EQ(v.Str, c.str) << c.name;
    EXPECT_EQ(v.HasNum, c.hasNum) << c.name;
    if (c.hasNum) {
      EXPECT_EQ(v.Num, c.num) << c.name;
    }
  }

  gfx::Spec spark = kind("spark");
  spark.Bind = "n";
  spark.Bind2 = "t";
  // Each call is recorded, to check which keys were asked for and with what window.
  std::vector<std::pair<std::string, int64_t>> asked;
  const gfx::Value sv = graphicValue(
      vals,
      [&](std::string_view k, int64_t n) {
        asked.emplace_back(std::string(k), n);
        return std::vector<double>{1, 2};
      },
      spark);
  EXPECT_EQ(sv.History.size(), 2u);
  EXPECT_EQ(sv.History2.size(), 2u);
  // The spark sets no window, so both binds are asked for the default 60 samples.
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, int64_t>>{{"n", 60}, {"t", 60}}));
}

TEST(SpecKey, DigitTilesShareSizesDoNot) {
  gfx::Spec a = kind("digit");
  a.Bind = "clock.h";
  a.Tile = 0;
  gfx::Spec b = a;
  b.Bind = "clock.m";
  b.Bind2 = "clock.colour";
  b.Tile = 1;
  // Tiles of one clock differ only in binds and tile, so they share frames. A change of size still
  // gives a new key.
  EXPECT_EQ(specKey(80, 60, a), specKey(80, 60, b));
  EXPECT_NE(specKey(80, 60, a), specKey(80, 61, a));
  EXPECT_EQ(specKey(80, 60, a).size(), 20u);
  gfx::Spec g1 = kind("gauge"), g2 = kind("gauge");
  g1.Bind = "cpu";
  g2.Bind = "gpu";
  // For kinds other than digit, the bind stays in the key.
  EXPECT_NE(specKey(80, 60, g1), specKey(80, 60, g2));
  // Asked again (memoised), the answer is the same.
  EXPECT_EQ(specKey(80, 60, g1), specKey(80, 60, g1));
}

TEST(GraphicFrames, LookupRenderPrerenderAndSnapshots) {
  testutil::TempDir dir;
  PictureCache c(dir.path());
  c.SetFormat("png");
  gfx::Spec g = kind("gauge");
  // On the default range, 4 steps give the levels 0, 25, 50, 75 and 100.
  g.Steps = 4;
  gfx::Value v;
  v.Num = 52;
  v.HasNum = true;

  // Without render an empty cache finds nothing and draws nothing.
  const auto miss = c.GraphicFrame(40, 40, g, v, false);
  EXPECT_FALSE(miss.found);
  EXPECT_FALSE(miss.live);
  // A probe without render writes no files.
  EXPECT_EQ(filesIn(dir.path()), 0u);

  const std::vector<std::string> set = c.Prerender(40, 40, g);
  ASSERT_EQ(set.size(), 6u);  // "na" and the 5 steps of 0..100
  // 52 lies in the frame of 50, the fourth of the set.
  const auto hit = c.GraphicFrame(40, 40, g, v, false);
  ASSERT_TRUE(hit.found);
  EXPECT_EQ(hit.name, set[3]);

  // A hand-deleted frame is drawn again under the same name.
  fs::remove(dir.File(hit.name));
  EXPECT_FALSE(c.GraphicFrame(40, 40, g, v, false).found);
  EXPECT_EQ(c.GraphicFrame(40, 40, g, v, true).name, hit.name);

  // A live value has no frame; its snapshot is a file the index does not know.
  gfx::Spec label = kind("number");
  gfx::Value text;
  text.Str = "hello";
  const auto live = c.GraphicFrame(60, 30, label, text, true);
  EXPECT_TRUE(live.live);
  EXPECT_FALSE(live.found);
  c.Flush();
  // The index is read after a flush, so the comparison after the snapshot sees only what the
  // snapshot itself wrote.
  const std::string before = *base::ReadFile(dir.File("index.json"));
  auto snap = c.Snapshot(60, 30, label, text);
  ASSERT_TRUE(snap);
  EXPECT_FALSE(c.Path(*snap).empty());
  c.Flush();
  EXPECT_EQ(*base::ReadFile(dir.File("index.json")), before);
  auto img = gfx::DecodeImage(*c.Bytes(*snap));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->w, 60);
  EXPECT_EQ(img->h, 30);

  // A preview is the same picture, stored nowhere.
  const size_t files = filesIn(dir.path());
  auto prev = RenderPreview(60, 30, label, text);
  ASSERT_TRUE(prev);
  // The cache is set to png, so the preview's PNG should match the snapshot byte for byte.
  EXPECT_EQ(*prev, *c.Bytes(*snap));
  EXPECT_EQ(filesIn(dir.path()), files);
}

TEST(GraphicFrames, ASnapshotIsDrawnOncePerValue) {
  testutil::TempDir dir;
  PictureCache c(dir.path());
  c.SetFormat("png");
  gfx::Spec label = kind("number");
  gfx::Value text;
  text.Str = "hello";
  auto first = c.Snapshot(60, 30, label, text);
  ASSERT_TRUE(first);
  // A screen shown again asks for the same picture: it is not drawn again (a drawing would
  // find the marked file and take another name).
  const std::string marked = *c.Bytes(*first) + "x";
  // The file is overwritten in place under its snapshot name.
  ASSERT_TRUE(base::WriteFileAtomic(dir.File(*first), marked));
  EXPECT_EQ(c.Snapshot(60, 30, label, text).value_or(""), *first);
  EXPECT_EQ(*c.Bytes(*first), marked);

  // Another value, size or text is another picture.
  gfx::Value other = text;
  other.Str = "hellO";
  // value_or(*first) makes a failed snapshot fail the check too.
  EXPECT_NE(c.Snapshot(60, 30, label, other).value_or(*first), *first);
  EXPECT_NE(c.Snapshot(61, 30, label, text).value_or(*first), *first);
  // A file that went away is drawn again.
  fs::remove(dir.File(*first));
  auto again = c.Snapshot(60, 30, label, text);
  ASSERT_TRUE(again);
  // The new file must decode as a real picture.
  EXPECT_TRUE(gfx::DecodeImage(*c.Bytes(*again)));
}

}  // namespace
}  // namespace vantorel::display
