/*
 * Tests Preview against a real picture cache in a temporary directory. They cover cached frames,
 * live slots and picture sizes, the placeholder names without a cache, normalisation and setup
 * errors, and the frames for each form the engine draws. The fixture holds the cache, a map
 * resolver for live values, and a DrawState with default settings plus screen lights. run passes
 * no library and no history.
 */
#include "display/preview.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "data/testing/map_resolver.h"
#include "data/value.h"
#include "display/canvas_frames.h"
#include "display/grid_frames.h"
#include "display/images.h"
#include "gfx/image_decode.h"
#include "testutil/temp_dir.h"

namespace vantorel::display {
namespace {

namespace fs = std::filesystem;

// Builds a graphic widget bound to a data key. Y, row and column stay at their defaults unless the
// caller sets them.
Widget graphicAt(std::string kind, std::string bind, int64_t x, int64_t w, int64_t h) {
  Widget g;
  g.Type = "graphic";
  g.X = x;
  g.W = w;
  g.H = h;
  g.Graphic = gfx::Spec{};
  g.Graphic->Kind = std::move(kind);
  g.Graphic->Bind = std::move(bind);
  return g;
}

// Builds a full-screen canvas scene with the ID pv, from which the live slot names in these tests
// are formed.
Scene canvasScene(std::vector<Widget> ws) {
  Scene s;
  s.ID = "pv";
  s.Name = "Preview";
  s.Layout = "canvas";
  s.Fullscreen = true;
  s.Widgets = std::move(ws);
  return s;
}

// Counts the .png files in the cache directory, to tell whether a preview wrote new cached frames.
size_t files(const std::string& dir) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".png" ? 1 : 0;
  return n;
}

class PreviewTest : public ::testing::Test {
 protected:
  // The cache writes PNG so that picture can decode the frames and check their sizes.
  PreviewTest() : pics(dir.path()) { pics.SetFormat("png"); }
  PreviewResult run(const Scene& s, PictureCache* c, int64_t budget = 0) {
    return Preview(vals, c, nullptr, nullptr, budget, s, draw);
  }
  // Reads a named picture from the cache and decodes it. A missing name fails the check and yields
  // an empty image.
  gfx::Image picture(const std::string& name) {
    auto b = pics.Bytes(name);
    EXPECT_TRUE(b) << name;
    auto img = gfx::DecodeImage(b ? *b : std::string());
    return img ? *img : gfx::Image{};
  }
  testutil::TempDir dir;
  PictureCache pics;
  data::testing::MapResolver vals;
  DrawState draw{.settings = lit()};

  // Screen lights are on, so the key-light colours reach the frames unless a row turns them off.
  static Settings lit() {
    Settings s = DefaultSettings();
    s.ScreenLights = true;
    return s;
  }
};

TEST_F(PreviewTest, FramesFromTheCacheLiveSlotsAndSizes) {
  gfx::Spec digit;
  Widget tile = graphicAt("digit", "clock", 0, 80, 100);
  tile.Graphic->Tile = 1;
  Widget text = graphicAt("number", "msg", 80, 200, 100);
  Widget art = graphicAt("art", "", 0, 480, 200);
  art.Y = 100;
  Widget big = graphicAt("label", "", 280, 200, 100);
  // The digit is a tile bound to the clock, and the number is a bound text that draws live. The
  // art widget in its 480 × 200 cell checks the 200-pixel square cap.
  Scene s = canvasScene({tile, text, art, big});
  vals.values["clock"] = data::Value("12:05");
  vals.values["msg"] = data::Value("hello");

  const PreviewResult a = run(s, &pics);
  ASSERT_TRUE(a.err) << a.err.error().What();
  ASSERT_EQ(a.resolved.size(), 4u);
  EXPECT_FALSE(a.frames.empty());
  // The digit's frame is cached; asked again it is found, not drawn.
  const std::string digitName = a.resolved[0].Image;
  EXPECT_TRUE(IsDriveName(digitName));
  EXPECT_FALSE(a.resolved[0].Live);
  EXPECT_EQ(a.resolved[1].Image, LiveSlot("preview-pv", 1, false));
  EXPECT_TRUE(a.resolved[1].Live);
  EXPECT_EQ(a.resolved[1].Image[0], 'l');
  const gfx::Image cover = picture(a.resolved[2].Image);
  EXPECT_EQ(cover.w, 200);
  EXPECT_EQ(cover.h, 200);

  // The second run changes only msg. The digit's frame must be found by name with no new file, and
  // the number's live slot must keep its name but get new bytes.
  const size_t cached = files(dir.path());
  const std::string liveBefore = *pics.Bytes(a.resolved[1].Image);
  vals.values["msg"] = data::Value("changed");
  const PreviewResult b = run(s, &pics);
  EXPECT_EQ(b.resolved[0].Image, digitName);
  EXPECT_EQ(files(dir.path()), cached);
  EXPECT_EQ(b.resolved[1].Image, a.resolved[1].Image);
  EXPECT_NE(*pics.Bytes(b.resolved[1].Image), liveBefore);  // drawn anew
  EXPECT_EQ(pics.Path(b.resolved[1].Image), "");            // in memory only

  // No budget means 76,800 pixels; a budget is applied to the cell.
  const Scene one = canvasScene({graphicAt("label", "", 0, 480, 320)});
  // The cell is 153,600 pixels. The root of 76,800 / 153,600 scales both sides by about 0.707,
  // giving 339 × 226. Under 4096 the factor is about 0.163, giving 78 × 52.
  const gfx::Image wide = picture(run(one, &pics).resolved[0].Image);
  EXPECT_EQ(wide.w, 339);
  EXPECT_EQ(wide.h, 226);
  const gfx::Image small = picture(run(one, &pics, 4096).resolved[0].Image);
  EXPECT_EQ(small.w, 78);
  EXPECT_EQ(small.h, 52);
}

TEST_F(PreviewTest, WithoutACacheEveryPictureIsPreviewPng) {
  Widget img;
  img.Type = "image";
  img.Image = "logo.png";
  img.W = 100;
  img.H = 100;
  Widget noName = img;
  noName.Image.clear();
  noName.X = 100;
  // A gauge sits between an image with a name and one without; only the nameless image gets no
  // placeholder.
  const Scene s = canvasScene({img, graphicAt("gauge", "x", 300, 100, 100), noName});
  const PreviewResult r = run(s, nullptr);
  ASSERT_EQ(r.resolved.size(), 3u);
  EXPECT_EQ(r.resolved[0].Image, "preview.png");
  EXPECT_EQ(r.resolved[1].Image, "preview.png");
  EXPECT_EQ(r.resolved[2].Image, "");
  for (const auto& v : r.resolved) EXPECT_FALSE(v.Live);
  // With a cache but no library, a library picture has no name.
  EXPECT_EQ(run(s, &pics).resolved[0].Image, "");
}

TEST_F(PreviewTest, NormalisedWidgetsAndFrameErrors) {
  Scene many;
  many.ID = "g";
  many.Layout = "grid";
  many.Grid.Cols = {"*"};
  many.Grid.Rows = {"*"};
  // Eighty text widgets go into a single-cell grid. Normalize may change that list, so the
  // resolved count is checked against a normalised copy rather than against 80.
  for (int i = 0; i < 80; ++i) {
    Widget w;
    w.Type = "text";
    w.Text = "w" + std::to_string(i);
    many.Widgets.push_back(w);
  }
  Scene norm = many;
  norm.Normalize();
  const PreviewResult r = run(many, &pics);
  EXPECT_EQ(r.resolved.size(), norm.Widgets.size());
  EXPECT_EQ(many.Widgets.size(), 80u);  // the caller's scene is left alone

  // A setup that cannot fit: the error comes with the resolved values.
  Scene huge;
  huge.ID = "h";
  huge.Layout = "grid";
  huge.Grid.Cols = {"*", "*", "*", "*"};
  huge.Grid.Rows = {"*", "*", "*"};
  for (int i = 0; i < 12; ++i) {
    Widget w;
    w.Type = "text";
    w.Row = i / 4;
    w.Col = i % 4;
    w.Text = std::string(1000, char('a' + i));
    w.Align = "center";
    w.LongMode = "SCROLL_CIRCULAR";
    w.Border = 3;
    w.Radius = 9;
    w.Fg = "#123456";
    w.Bg = "#654321";
    w.BorderC = "#abcdef";
    huge.Widgets.push_back(w);
  }
  // The grid is set again with fractional weights after the widgets are added, so the setup frames
  // cannot fit. The expected error comes from SetupFrames on the same normalised scene.
  huge.Grid.Cols = {"1.2345*", "2.2345*", "3.2345*", "1.5*"};
  huge.Grid.Rows = {"1.2345*", "2.2345*", "3.2345*"};
  huge.LEDs = LEDs{};
  huge.LEDs->On = true;
  huge.LEDs->Keys.assign(12, "#ABCDEF");
  const PreviewResult bad = run(huge, &pics);
  ASSERT_EQ(bad.resolved.size(), 12u);
  // A failed send still returns all resolved values, and the test expects no frames with the
  // error.
  ASSERT_FALSE(bad.err);
  Scene hn = huge;
  hn.Normalize();
  auto direct = SetupFrames(hn, bad.resolved, "start");
  ASSERT_FALSE(direct);
  EXPECT_EQ(bad.err.error().What(), direct.error().What());
  EXPECT_TRUE(bad.frames.empty());
}

// The frames are those the engine sends for the form it draws the scene in: a grid scene with a
// picture or a bar goes as canvas panels, pictures off or a missing drive turn it into text, and
// its own key lights go only while screen lights are on.
TEST_F(PreviewTest, FramesFollowTheFormTheEngineDraws) {
  // Builds a grid scene with a text and a bar bound to cpu, an optional gauge with alt text, and
  // key lights lit in all twelve keys.
  auto grid = [](bool picture) {
    Scene s;
    s.ID = "g";
    s.Layout = "grid";
    s.Grid.Cols = {"*", "*", "*"};
    s.Grid.Rows = {"*"};
    Widget text;
    text.Type = "text";
    text.Text = "CPU {{cpu}}";
    Widget bar;
    bar.Type = "bar";
    bar.Col = 1;
    bar.Text = "{{cpu}}";
    s.Widgets = {text, bar};
    if (picture) {
      Widget g = graphicAt("gauge", "cpu", 0, 0, 0);
      g.Col = 2;
      g.Alt = "gauge alt";
      s.Widgets.push_back(g);
    }
    s.LEDs = LEDs{};
    s.LEDs->On = true;
    s.LEDs->Keys.assign(12, "#ABCDEF");
    return s;
  };
  vals.values["cpu"] = data::Value(42);
  auto has = [](const std::vector<std::string>& frames, std::string_view text) {
    for (const auto& f : frames) {
      if (f.find(text) != std::string::npos) return true;
    }
    return false;
  };
  struct row {
    const char* name;
    bool picture;
    std::string pictures;  // the pictures setting
    bool driveMissing;
    bool lights;
    bool canvas;  // sent as canvas panels: a clearing start, then one panel per widget
  };
  // Pictures off makes any scene text only. A missing drive does so only when there is a picture,
  // so the bar-only scene stays canvas. Screen lights off still leaves canvas panels.
  const row rows[] = {
      {"bar and picture", true, "", false, true, true},
      {"pictures off", true, "off", false, true, false},
      {"pictures off, bar only", false, "off", false, true, false},
      {"drive missing", true, "", true, true, false},
      {"drive missing, bar only", false, "", true, true, true},
      {"screen lights off", true, "", false, false, true},
      {"text only, screen lights off", true, "off", false, false, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // The settings are reset for each row, so no row inherits the previous row's values.
    draw.settings = lit();
    draw.settings.Pictures = r.pictures;
    draw.settings.ScreenLights = r.lights;
    draw.driveMissing = r.driveMissing;
    const Scene s = grid(r.picture);
    const PreviewResult p = run(s, &pics);
    ASSERT_TRUE(p.err) << p.err.error().What();
    ASSERT_FALSE(p.frames.empty());
    // The designed widgets keep their values whatever form is drawn.
    EXPECT_EQ(p.resolved.size(), s.Widgets.size());
    // Every form begins with a start command. A canvas form's first frame is exactly CanvasStart
    // for the designed scene, followed by one panel per widget.
    EXPECT_EQ(p.frames[0].find(R"({"cmd":"start")"), 0u) << p.frames[0];
    EXPECT_EQ(has(p.frames, R"("clear_canvas":true)"), r.canvas);
    if (r.canvas) {
      EXPECT_EQ(p.frames[0], CanvasStart(s, "start"));
      EXPECT_EQ(p.frames.size(), 1 + s.Widgets.size());
    }
    EXPECT_TRUE(has(p.frames, "CPU 42"));
    // Only a text-only form shows a picture's alt text; the canvas panels carry no key lights.
    EXPECT_EQ(has(p.frames, "gauge alt"), r.picture && !r.canvas);
    EXPECT_EQ(has(p.frames, "ABCDEF"), r.lights && !r.canvas);
  }
}

}  // namespace
}  // namespace vantorel::display
