// Banners: a pop-up card that arrives while a scene is on the pad is laid over the scene for a
// while instead of taking the screen, and what it covered is put back when it ends.
#include "display/engine/banner.h"

#include <algorithm>
#include <chrono>

#include "base/unicode_case.h"
#include "display/canvas_frames.h"
#include "display/engine/engine.h"
#include "display/grid_frames.h"
#include "gfx/color.h"

namespace vantorel::display {

namespace {

constexpr double kBannerSeconds = 7;
// Beyond a day a card is no banner any more; the bound also keeps the time point in range.
constexpr double kBannerSecondsMax = 24 * 60 * 60;
constexpr const char* kBannerBg = "#000000";

// Open boxes: touching edges and empty boxes do not count.
bool overlaps(const Rect& a, const Rect& b) {
  if (a.W <= 0 || a.H <= 0 || b.W <= 0 || b.H <= 0) return false;
  const __int128 ax2 = __int128(a.X) + a.W, ay2 = __int128(a.Y) + a.H;
  const __int128 bx2 = __int128(b.X) + b.W, by2 = __int128(b.Y) + b.H;
  return a.X < bx2 && b.X < ax2 && a.Y < by2 && b.Y < ay2;
}

bool isPictureType(const Widget& w) { return w.Type == "image" || w.Type == "graphic"; }

Widget panelWidget(std::string fg, std::string bg) {
  Widget w;
  w.Type = "text";
  w.Fg = std::move(fg);
  w.Bg = std::move(bg);
  w.Align = "LEFT";
  w.LongMode = "DOT";
  return w;
}

}  // namespace

std::string hexRGB(double r, double g, double b) { return gfx::RGB{r, g, b}.HexString(); }

bannerColors cardColors(std::string_view color) {
  constexpr gfx::RGB kAccent = gfx::Hex(kCardColor, gfx::RGB{});
  constexpr gfx::RGB kNight = gfx::Hex("#0B1120", gfx::RGB{});
  constexpr gfx::RGB kSlate = gfx::Hex("#CBD5E1", gfx::RGB{});
  constexpr gfx::RGB kWhite{1, 1, 1};
  const gfx::RGB c = gfx::Hex(color, kAccent);
  auto hex = [](const gfx::RGB& x) { return hexRGB(x.R, x.G, x.B); };
  return bannerColors{
      .tint = hex(gfx::Mix(kNight, c, 0.16)),
      .light = hex(gfx::Mix(c, kWhite, 0.2)),
      .body = hex(gfx::Mix(kSlate, c, 0.12)),
  };
}

Rect fitBanner(Rect box, const std::vector<Rect>& rects) {
  for (bool changed = true; changed;) {
    changed = false;
    for (const Rect& r : rects) {
      if (!overlaps(box, r)) continue;
      const __int128 top = std::min<__int128>(box.Y, r.Y);
      const __int128 bottom = std::max<__int128>(__int128(box.Y) + box.H, __int128(r.Y) + r.H);
      if (bottom - top > kBannerMaxH) continue;
      if (top == box.Y && bottom - top == box.H) continue;
      box.Y = int64_t(top);
      box.H = int64_t(bottom - top);
      changed = true;
    }
  }
  return box;
}

int64_t bannerBottomY(const Scene& scene) { return kBannerBottomY - (kScreenH - scene.canvasH()); }

bool bannerTop(const Scene& scene, const std::vector<Rect>& rects) {
  const Rect top = fitBanner(Rect{kBannerX, kBannerTopY, kBannerW, kBannerH}, rects);
  const Rect bottom = fitBanner(Rect{kBannerX, bannerBottomY(scene), kBannerW, kBannerH}, rects);
  int64_t up = 0, down = 0;
  for (size_t i = 0; i < scene.Widgets.size() && i < rects.size(); ++i) {
    if (!isPictureType(scene.Widgets[i])) continue;
    if (overlaps(rects[i], top)) ++up;
    if (overlaps(rects[i], bottom)) ++down;
  }
  return up < down;
}

int64_t bannerWidget(const Scene& scene) {
  const std::vector<Rect> cells = scene.CellRects();
  int64_t best = -1;
  __int128 bestBottom = 0;
  for (size_t i = 0; i < scene.Widgets.size() && i < cells.size(); ++i) {
    const Rect& r = cells[i];
    if (scene.Widgets[i].Type != "text" || r.W < kBannerCellW) continue;
    const __int128 bottom = __int128(r.Y) + r.H;
    if (best >= 0 &&
        (bottom < bestBottom || (bottom == bestBottom && r.W <= cells[size_t(best)].W))) {
      continue;
    }
    best = int64_t(i);
    bestBottom = bottom;
  }
  return best;
}

base::Duration bannerSeconds(double seconds) {
  if (!(seconds > 0)) seconds = kBannerSeconds;
  seconds = std::min(seconds, kBannerSecondsMax);
  return std::chrono::round<base::Duration>(std::chrono::duration<double>(seconds));
}

std::string bannerText(const Card& c) {
  return padText("{bell} " + base::UpperText(truncRunes(c.App, 30)) +
                 "  ::  " + truncRunes(c.Title, 60) + "\n" + truncRunes(c.Body, 160));
}

base::Result<bannerPanels> bannerFrames(bool fullscreen, const Rect& rect, const Card& c) {
  const bannerColors col = cardColors(c.Color);
  std::string border = normColor(c.Color);
  if (border.empty()) border = kCardColor;

  Scene s;
  s.Layout = "grid";
  s.Fullscreen = fullscreen;
  s.Background = kBannerBg;
  Widget head = panelWidget(col.light, col.tint);
  head.Border = 2;
  head.BorderC = border;
  head.Radius = 12;
  s.Widgets = {head, panelWidget("", col.tint), panelWidget(col.body, col.tint)};

  // The texts go as they are: the pad's font has the characters the cleaning leaves.
  const std::string texts[3] = {
      "{bell}  " + base::UpperText(truncRunes(c.App, 40)),
      truncRunes(c.Title, 80),
      truncRunes(c.Body, 200),
  };
  const Rect boxes[3] = {
      rect,
      Rect{rect.X + 2, rect.Y + 30, rect.W - 4, 24},
      Rect{rect.X + 2, rect.Y + 55, rect.W - 4, rect.H - 58},
  };
  bannerPanels out;
  out.rect = rect;
  for (size_t i = 0; i < 3; ++i) {
    const Widget& w = s.Widgets[i];
    Resolved r;
    r.Text = texts[i];
    r.Fg = w.Fg;
    r.Bg = w.Bg;
    r.BorderC = w.BorderC;
    const Rect& b = boxes[i];
    auto panel = CanvasPanel(s, int(i), b.X, b.Y, b.W, b.H, r);
    if (!panel) return base::Fail(panel.error());
    out.frames.push_back(std::move(*panel));
  }
  return out;
}

// --- the engine's side ---

std::pair<bool, base::Status> Engine::showBanner(const Card& c) {
  if (mode_.Kind != "scene" || !scene_ || !applied_ || !dev_->Connected()) {
    return {false, base::Ok()};
  }
  const Scene drawn = drawScene();
  const base::MonoTime until = now() + bannerSeconds(c.Seconds);
  const std::string label = c.App + ": " + c.Title;

  // A scene drawn from panels takes the banner as panels of its own. A canvas layout is one of
  // them even when a text of it is wide: its whole draw on every change would wipe a text banner.
  if (canvas_ || drawn.Layout == "canvas") {
    const std::vector<Rect> rects = panelRects(drawn);
    Rect rect;
    if (banner_ && banner_->kind == "panels") {
      // A new card replaces the old one in its box.
      rect = banner_->rect;
    } else {
      const int64_t y = bannerTop(drawn, rects) ? kBannerTopY : bannerBottomY(drawn);
      rect = fitBanner(Rect{kBannerX, y, kBannerW, kBannerH}, rects);
    }
    auto built = bannerFrames(drawn.Fullscreen, rect, c);
    if (!built) return {false, base::Fail(built.error())};
    const std::vector<int> ids(built->frames.size(), -1);
    // A canvas layout sends no old panel again: that would lift it over the widgets above it,
    // and its whole draw at the banner's end brings back any panel the pad let go of.
    if (drawn.Layout != "canvas") {
      if (auto st = keepAliveFor(drawn, rects, {-1}, int64_t(ids.size())); !st) return {false, st};
    }
    if (auto st = sendPanels(built->frames, ids); !st) return {false, st};
    banner_ = bannerState{};
    banner_->kind = "panels";
    banner_->rect = rect;
    banner_->until = until;
    lastPush_ = now();
    updateStatus([&](display::Status& s) { s.Notification = label; });
    return {true, base::Ok()};
  }

  const int64_t idx = bannerWidget(drawn);
  if (idx < 0) return {false, base::Ok()};
  banner_ = bannerState{};
  banner_->kind = "text";
  banner_->widget = idx;
  banner_->text = bannerText(c);
  banner_->until = until;
  dirty_ = true;
  lastPush_ = {};
  updateStatus([&](display::Status& s) { s.Notification = label; });
  return {true, pushUpdates()};
}

bool Engine::bannerTick() {
  if (!banner_) return false;
  const bool panels = banner_->kind == "panels";
  if (now() < banner_->until) {
    // Live values wait under a canvas banner; a text banner rides on the pushes.
    return panels;
  }
  const Rect rect = banner_->rect;
  banner_.reset();
  updateStatus([](display::Status& s) { s.Notification.clear(); });
  if (panels) {
    if (auto st = restoreUnder(rect); !st) applied_ = false;
    return true;
  }
  // The widget's own text returns with the next push.
  dirty_ = true;
  lastPush_ = {};
  return false;
}

base::Status Engine::restoreUnder(const Rect& rect) {
  if (!scene_) return base::Ok();
  const Scene drawn = drawScene();
  // A canvas layout's widgets may lie on one another: only its whole draw, which it takes on
  // every change anyway, puts back each in its place in the pile, with the values that waited.
  if (drawn.Layout == "canvas") return applyScene("update");
  if (drawn.Widgets.size() != last_.size()) return base::Ok();
  const std::vector<Rect> rects = canvasRects(drawn);

  std::vector<std::string> frames{CanvasCover(drawn, -1, rect)};
  std::vector<int> ids{-1};
  for (size_t i = 0; i < drawn.Widgets.size() && i < rects.size(); ++i) {
    const Rect& r = rects[i];
    if (!overlaps(r, rect)) continue;
    auto panel = CanvasPanel(drawn, int(i), r.X, r.Y, r.W, r.H, last_[i]);
    if (!panel) return base::Fail(panel.error());
    frames.push_back(std::move(*panel));
    ids.push_back(int(i));
  }
  if (auto st = keepAliveFor(drawn, rects, ids, int64_t(frames.size())); !st) return st;
  if (auto st = sendPanels(frames, ids); !st) return st;
  lastPush_ = now();
  return base::Ok();
}

base::Status Engine::sendPanels(const std::vector<std::string>& frames,
                                const std::vector<int>& ids) {
  size_t total = 0;
  for (const auto& f : frames) total += f.size() + 5;
  if (total <= device::Manager::kBatchMax) {
    if (auto st = sendCusBatch(frames); !st) return st;
    for (int id : ids) recordPanel(id);
    return base::Ok();
  }
  // Wide characters can take a batch past the pad's buffer: then one panel at a time, each
  // counted once it is out.
  for (size_t i = 0; i < frames.size(); ++i) {
    if (auto st = sendCus(frames[i]); !st) return st;
    recordPanel(i < ids.size() ? ids[i] : -1);
  }
  return base::Ok();
}

}  // namespace vantorel::display
