/*
 * Decides the form a scene is drawn in and sends its frames, in order, through a caller's sink.
 * DrawnAsText and DrawnForm pick a text-only form or a copy with its lights dropped. CanvasRects
 * derives the panel boxes that DrawPanels orders and turns into frames. SendCanvas puts a start
 * frame before the panels, and SendWhole chooses between that canvas draw and a layout's
 * ready-made frames. The sink learns each frame's widget index, or -1.
 */
#include "display/drawn.h"

#include <algorithm>
#include <numeric>

#include "display/canvas_frames.h"
#include "display/grid_frames.h"
#include "display/text_only.h"

namespace vantorel::display {

namespace {

// Edges are half-open: a box at X 0, W 10 does not overlap one at X 10, and a zero-size box
// overlaps nothing.
bool overlaps(const Rect& a, const Rect& b) {
  return a.X < b.X + b.W && b.X < a.X + a.W && a.Y < b.Y + b.H && b.Y < a.Y + a.H;
}

// A picture widget counts as named only when its resolved Image is non-empty.
bool namedPicture(const Widget& w, const Resolved& r) { return isPicture(w) && !r.Image.empty(); }

}  // namespace

bool DrawnAsText(const Scene& scene, const Settings& s, bool driveMissing) {
  const bool pictures = scene.HasPictures();
  if (!s.PicturesOn() && (pictures || scene.HasBars())) return true;
  return driveMissing && pictures;
}

// Returns empty when the scene is drawn as it is: not text-only, and either screen lights are on
// or it has no lights.
std::optional<Scene> DrawnForm(const Scene& scene, const Settings& s, bool driveMissing) {
  std::optional<Scene> out;
  if (DrawnAsText(scene, s, driveMissing)) {
    out = TextOnly(scene);
  } else if (!s.ScreenLights && scene.LEDs) {
    out = scene;
  } else {
    return out;
  }
  // This also applies to the text-only form.
  if (!s.ScreenLights) out->LEDs.reset();
  return out;
}

std::vector<Rect> CanvasRects(const Scene& drawn, const Settings& s) {
  std::vector<Rect> rects = drawn.CellRects();
  // Stops at the shorter of the cells and the widgets. Rects without a widget keep their cell.
  for (size_t i = 0; i < rects.size() && i < drawn.Widgets.size(); ++i) {
    const Widget& w = drawn.Widgets[i];
    if (!isPicture(w)) continue;
    const Rect cell = rects[i];
    const PicSize p = s.pictureSize(cell, w);
    // Centres by integer halves: a 100-wide cell with a 61-wide picture gives an X offset of
    // (100-61)/2 = 19.
    rects[i] = Rect{cell.X + (cell.W - p.W) / 2, cell.Y + (cell.H - p.H) / 2, p.W, p.H};
  }
  return rects;
}

base::Status DrawPanels(const Scene& drawn, const std::vector<Resolved>& resolved,
                        const std::vector<Rect>& rects, const FrameSink& send) {
  // The smallest of the three sizes, so every index below n is valid in all of them.
  const size_t n = std::min({rects.size(), resolved.size(), drawn.Widgets.size()});
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t(0));
  bool overlap = false;
  // Pairwise check that stops at the first overlap. Overlapping boxes leave the order in plain
  // index order.
  for (size_t a = 0; a < n && !overlap; ++a) {
    for (size_t b = a + 1; b < n && !overlap; ++b) overlap = overlaps(rects[a], rects[b]);
  }
  if (!overlap) {
    // Large panels first so small ones are not hidden; named pictures last, as they take the
    // pad longest to draw.
    auto group = [&](size_t i) { return namedPicture(drawn.Widgets[i], resolved[i]) ? 1 : 0; };
    auto area = [&](size_t i) { return rects[i].W * rects[i].H; };
    // With a stable sort, ties keep index order. Given areas 100 and 400 plus one named picture,
    // the order is 1, 0, 2.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      if (group(a) != group(b)) return group(a) < group(b);
      if (group(a) == 1) return false;
      return area(a) > area(b);
    });
  }
  // A panel that fails to build, or a failed send, stops at once. Frames already sent stay sent.
  for (size_t i : order) {
    const Rect& r = rects[i];
    auto panel = CanvasPanel(drawn, int(i), r.X, r.Y, r.W, r.H, resolved[i]);
    if (!panel) return base::Fail(panel.error());
    if (auto st = send(int(i), *panel); !st) return st;
  }
  return base::Ok();
}

base::Status SendCanvas(const Scene& drawn, const std::vector<Resolved>& resolved,
                        const Settings& s, std::string_view cmd, const FrameSink& send) {
  // The start frame carries -1. If it fails, no panels are sent.
  if (auto st = send(-1, CanvasStart(drawn, cmd)); !st) return st;
  return DrawPanels(drawn, resolved, CanvasRects(drawn, s), send);
}

base::Status SendWhole(const Scene& drawn, const std::vector<Resolved>& resolved, const Settings& s,
                       std::string_view cmd, const FrameSink& send) {
  if (drawn.DrawsAsCanvas()) return SendCanvas(drawn, resolved, s, cmd, send);
  // A canvas layout's panels say whose they are; a grid's setup frames draw no single widget.
  std::vector<int> widgets;
  // Only canvasFrames fills widgets, so for a grid it stays empty.
  auto frames = drawn.Layout == "canvas" ? canvasFrames(drawn, resolved, cmd, &widgets)
                                         : SetupFrames(drawn, resolved, cmd);
  if (!frames) return base::Fail(frames.error());
  for (size_t k = 0; k < frames->size(); ++k) {
    // Any frame beyond the widget list, and every grid frame, is sent with -1.
    if (auto st = send(k < widgets.size() ? widgets[k] : -1, (*frames)[k]); !st) return st;
  }
  return base::Ok();
}

}  // namespace vantorel::display
