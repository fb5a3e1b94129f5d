/*
 * Builds the JSON frames for a canvas screen and tracks which of its panels the pad still holds.
 * The frames are a start or clear frame that wipes the canvas, a cover that paints a blank
 * rectangle in a background colour, and one widget's panel. Each frame function fills a panel
 * record and marshals it. A widget panel goes through panelFrame, which can refuse it. CanvasStack
 * guards a list of panel ids with a mutex: Push appends and drops the oldest entry past kWindow,
 * and Reset empties it. KeepAliveFor plays future sends out on a copy of the list, so the stored
 * stack never changes.
 */
#include "display/canvas_frames.h"

#include <fmt/core.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <set>

#include "base/json.h"
#include "base/text.h"
#include "display/grid_frames.h"
#include "display/picture_size.h"
#include "proto/frames.h"

namespace vantorel::display {

namespace {

// An empty colour becomes black, so every cover and text panel carries a bg value.
std::string orBlack(std::string c) { return c.empty() ? std::string("#000000") : c; }

}  // namespace

std::string CanvasStart(const Scene& scene, std::string_view cmd) {
  devPanel p;
  p.Cmd = std::string(cmd);
  p.Fullscreen = scene.Fullscreen;
  // ClearCanvas makes the pad drop every panel; CanvasClear reuses this with cmd "update", so the
  // frame clears without starting a new screen.
  p.ClearCanvas = true;
  return proto::Marshal(ToJSON(p));
}

std::string CanvasClear(const Scene& scene) { return CanvasStart(scene, "update"); }

std::string coverBg(const Scene& scene, const Widget& w) {
  // Shapes are covered with the scene's background and never their own Bg; pictures use pictureBg,
  // which can prefer a graphic's colour over the widget's.
  if (isShape(w)) return orBlack(normColor(scene.Background));
  return orBlack(normColor(pictureBg(scene, w)));
}

std::string CanvasCover(const Scene& scene, int i, const Rect& rect) {
  coverPanel p;
  p.Cmd = "update";
  p.Fullscreen = scene.Fullscreen;
  p.X = rect.X;
  p.Y = rect.Y;
  p.W = rect.W;
  p.H = rect.H;
  // A single space as text gives a panel with no content, only its background.
  p.Text = " ";
  // A position outside the scene paints the scene's own background.
  p.Bg = i >= 0 && size_t(i) < scene.Widgets.size() ? coverBg(scene, scene.Widgets[size_t(i)])
                                                    : orBlack(normColor(scene.Background));
  return proto::Marshal(ToJSON(p));
}

base::Result<std::string> CanvasPanel(const Scene& scene, int i, int64_t x, int64_t y, int64_t w,
                                      int64_t h, const Resolved& r) {
  // The message counts widgets from 1, so i = -1 reads "no widget 0"; widening to int64_t keeps i
  // + 1 from overflowing.
  if (i < 0 || size_t(i) >= scene.Widgets.size()) {
    return base::Fail(fmt::format("no widget {} in the scene", int64_t(i) + 1),
                      base::ErrorKind::Invalid);
  }
  const Widget& wd = scene.Widgets[size_t(i)];
  devPanel p;
  p.Cmd = "update";
  p.Fullscreen = scene.Fullscreen;
  p.X = x;
  p.Y = y;
  p.W = w;
  p.H = h;
  // Only a picture with a ready image sends the image key alone. Every other case is drawn as
  // text: shapePanelBox may move the box into the resolved Sub rectangle, and fillTextPanel falls
  // back to the scene background (or black) when the resolved Bg is empty.
  if (isPicture(wd) && !r.Image.empty()) {
    p.Image = r.Image;
  } else {
    shapePanelBox(p, wd, r, x, y);
    fillTextPanel(p, wd, r, !r.Bg.empty() ? r.Bg : orBlack(normColor(scene.Background)));
  }
  return panelFrame(p, size_t(i));
}

// --- CanvasStack ---

void CanvasStack::Reset() {
  std::lock_guard lock(mu_);
  panels_.clear();
}

void CanvasStack::Push(int id) {
  std::lock_guard lock(mu_);
  panels_.push_back(id);
  // The list keeps only the newest kWindow ids: pushing 0 to 18 leaves 1 to 18.
  if (panels_.size() > kWindow) panels_.erase(panels_.begin());
}

std::vector<int> CanvasStack::panels() const {
  std::lock_guard lock(mu_);
  return panels_;
}

std::vector<int> CanvasStack::KeepAliveFor(const std::vector<int>& ids, int64_t n) const {
  // The copy is taken under the lock, so the simulation below runs unlocked and leaves panels_ as
  // it was.
  std::vector<int> window = panels();
  const std::set<int> skip(ids.begin(), ids.end());
  // The single widget being sent; -1 (never an entry that is chosen) when there are several.
  const int one = ids.size() == 1 ? ids[0] : -1;
  std::vector<int> result;
  while (result.size() < kMaxResends) {
    // 128-bit arithmetic keeps n near INT64_MAX or below zero from overflowing. over counts the
    // current entries that the n new frames push out: 18 entries with n = 1 give 1, and a negative
    // result ends the loop at once.
    const __int128 over = __int128(n) + __int128(window.size()) - __int128(kWindow);
    if (over <= 0) break;
    // The first k entries leave the window when the new frames arrive.
    const size_t k = over < __int128(window.size()) ? size_t(over) : window.size();
    std::optional<size_t> found;
    for (size_t j = 0; j < k && !found; ++j) {
      const int id = window[j];
      // An entry is worth re-sending only if it is a widget, is not itself about to be sent, and
      // has no copy in the part of the window that survives.
      if (id < 0 || skip.count(id) != 0) continue;
      if (std::find(window.begin() + std::ptrdiff_t(k), window.end(), id) != window.end()) continue;
      found = j;
    }
    if (!found) break;
    int chosen = window[*found];
    // The widget being sent is the oldest panel and has no other copy: send it again itself.
    if (one >= 0 && window.front() == one && std::count(window.begin(), window.end(), one) == 1) {
      chosen = one;
    }
    result.push_back(chosen);
    // A re-send is a frame too, so it joins the simulated window and may push out the next entry.
    // The loop repeats until nothing would be lost or kMaxResends is reached. For window 0 to 17,
    // sending {5} with n = 1 re-sends 0, 1, 2, 3 and 4, then stops when the window starts at 5.
    window.push_back(chosen);
    if (window.size() > kWindow) window.erase(window.begin());
  }
  return result;
}

}  // namespace vantorel::display
