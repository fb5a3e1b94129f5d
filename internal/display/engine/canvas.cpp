// Grid scenes with pictures or shapes are drawn as a stack of free panels. The pad keeps only
// its newest panels, so every push re-sends the older ones that would otherwise drop out, and
// the screen is wiped and drawn again once enough panels were deleted by the pad.
#include <algorithm>

#include "base/text.h"
#include "display/drawn.h"
#include "display/engine/engine.h"

namespace vantorel::display {

namespace {

using namespace std::chrono_literals;

// The pad holds this many panels; every panel pushed beyond it drops an older one, and padDeleted
// counts those drops.
constexpr int64_t kPadKeeps = 20;
// These are the wipe limits for regular mode. A wipe happens once 80 panels are gone, or once any
// are gone and 40 s have passed since the last full draw.
constexpr int64_t kWipeDeleted = 80;
constexpr auto kWipeAfter = 40s;
// A flash-free wipe needs all three of these: 200 panels deleted, 300 s since the last full draw,
// and 180 s with nobody at the PC.
constexpr int64_t kIdleWipeDeleted = 200;
constexpr auto kIdleWipeAfter = 300s;
constexpr auto kIdleFor = 180s;
// These are per-push caps on changed segment graphics and on other named pictures. A widget over
// its cap keeps its old value in last_, so a later push still finds it changed.
constexpr int kSegmentsPerPush = 2;
constexpr int kPicturesPerPush = 1;

// This is a strict overlap, so boxes that only share an edge do not overlap. A zero-width box can
// still pass this test, so callers check widths themselves.
bool overlaps(const Rect& a, const Rect& b) {
  return a.X < b.X + b.W && b.X < a.X + a.W && a.Y < b.Y + b.H && b.Y < a.Y + a.H;
}

// new does not hold all of old.
bool uncovers(const Rect& old, const Rect& cur) {
  // Example: old {0,0,100,10} with cur {0,0,60,10} gives 60 < 100, so it is true. Growing from
  // width 60 to 90 leaves nothing of old outside, so it is false.
  return old.X < cur.X || old.Y < cur.Y || cur.X + cur.W < old.X + old.W ||
         cur.Y + cur.H < old.Y + old.H;
}

// A shape with a positive sub-box sits at that offset inside its cell: cell {10,20,..} with sub
// {0,5,40,10} gives {10,25,40,10}. Any other shape fills the whole cell.
Rect shapeRect(const Rect& cell, const Resolved& v) {
  if (v.Sub.W > 0 && v.Sub.H > 0) return Rect{cell.X + v.Sub.X, cell.Y + v.Sub.Y, v.Sub.W, v.Sub.H};
  return cell;
}

// Only pictures with a non-empty image name count against the picture caps; an unnamed one pushes
// like a text.
bool namedPicture(const Widget& w, const Resolved& r) { return isPicture(w) && !r.Image.empty(); }

const std::string& kindOf(const Widget& w) {
  // The static empty string keeps the returned reference valid for widgets without a graphic.
  static const std::string none;
  return w.Graphic ? w.Graphic->Kind : none;
}

}  // namespace

// With 20 kept, 25 pushed means 5 deleted, and 20 or fewer pushed means 0.
int64_t Engine::padDeleted() const { return std::max<int64_t>(pushed_ - kPadKeeps, 0); }

// Every panel that reached the pad goes through here, so the stack order and the count behind
// padDeleted stay in step.
void Engine::recordPanel(int i) {
  stack_.Push(i);
  ++pushed_;
}

std::vector<Rect> Engine::canvasRects(const Scene& drawn) const {
  return CanvasRects(drawn, Settings());
}

std::vector<Rect> Engine::panelRects(const Scene& drawn) const {
  // A canvas layout sends each panel, pictures too, at its widget's own box.
  if (drawn.Layout == "canvas") return drawn.CellRects();
  // Other layouts use canvasRects, where pictures are centred inside their cells.
  return canvasRects(drawn);
}

base::Status Engine::applyCanvas(const Scene& drawn, const std::vector<Resolved>& resolved,
                                 const std::string& cmd) {
  if (banner_ && banner_->kind == "panels") {
    // A fresh canvas wipes the banner; its label goes with it.
    banner_.reset();
    updateStatus([](display::Status& s) { s.Notification.clear(); });
  }
  // Resetting first makes the restart's panels the only ones that padDeleted and the keep-alives
  // see.
  stack_.Reset();
  pushed_ = 0;
  // A canvas layout goes as its own frames, whose panels sit at the widgets' boxes.
  return sendWhole(drawn, resolved, cmd, drawn.Layout != "canvas");
}

base::Status Engine::refreshCanvas(const Scene& drawn, const std::vector<Resolved>& resolved) {
  // If the clear fails, nothing is drawn and the old records stay as they were.
  if (auto st = sendCus(CanvasClear(drawn)); !st) return st;
  return drawCanvas(drawn, resolved);
}

base::Status Engine::drawCanvas(const Scene& drawn, const std::vector<Resolved>& resolved) {
  // Records restart from zero, so after a wipe pushed equals the number of panels drawn, e.g. 2
  // for two texts.
  stack_.Reset();
  pushed_ = 0;
  auto st = DrawPanels(drawn, resolved, canvasRects(drawn),
                       [this](int i, const std::string& panel) -> base::Status {
                         // A panel is recorded only after its send succeeds. On a failure the
                         // status is returned before last_ and the times change.
                         if (auto st = sendCus(panel); !st) return st;
                         recordPanel(i);
                         return base::Ok();
                       });
  if (!st) return st;
  // last_ now mirrors the pad: pushes diff against it and keep-alives resend from it. Setting
  // lastSetup_ restarts both wipe timers.
  last_ = resolved;
  lastPush_ = lastSetup_ = now();
  if (!Status().LastError.empty()) updateStatus([](display::Status& s) { s.LastError.clear(); });
  return base::Ok();
}

bool Engine::idleWipeDue() const {
  // Without an IdleFor source, flash-free mode never wipes.
  if (!IdleFor) return false;
  if (padDeleted() < kIdleWipeDeleted) return false;
  if (now() - lastSetup_ < kIdleWipeAfter) return false;
  return IdleFor() >= kIdleFor;
}

base::Status Engine::keepAlive(const Scene& drawn, const std::vector<Rect>& rects, int i,
                               int64_t n) {
  return keepAliveFor(drawn, rects, {i}, n);
}

base::Status Engine::keepAliveFor(const Scene& drawn, const std::vector<Rect>& rects,
                                  const std::vector<int>& ids, int64_t n) {
  // KeepAliveFor names the panels to resend, given that n panels for ids follow. Each is rebuilt
  // from last_ at its box, so the pad gets back what it already showed, and it is recorded like
  // any new panel.
  for (int j : stack_.KeepAliveFor(ids, n)) {
    // Indexes outside last_ or rects are skipped rather than sent.
    if (j < 0 || size_t(j) >= last_.size() || size_t(j) >= rects.size()) continue;
    const Rect& r = rects[size_t(j)];
    auto panel = CanvasPanel(drawn, j, r.X, r.Y, r.W, r.H, last_[size_t(j)]);
    if (!panel) return base::Fail(panel.error());
    if (auto st = sendCus(*panel); !st) return st;
    recordPanel(j);
  }
  return base::Ok();
}

base::Status Engine::pushCanvas(const Scene& drawn, const std::vector<Resolved>& resolved) {
  // A different widget count cannot be diffed against last_, so the canvas restarts with a start
  // command.
  if (resolved.size() != last_.size()) return applyCanvas(drawn, resolved, "start");

  const display::Settings set = Settings();
  const int64_t deleted = padDeleted();
  if (!set.FlashFree()) {
    if (deleted >= kWipeDeleted || (deleted > 0 && now() - lastSetup_ >= kWipeAfter)) {
      return refreshCanvas(drawn, resolved);
    }
  } else if (idleWipeDue()) {
    // The idle time is rounded to whole minutes for the log, so 3 min prints as 3m0s.
    const auto idle = std::chrono::round<std::chrono::minutes>(IdleFor());
    log("display: nobody has used the PC for " + base::FormatDuration(idle) +
        ": cleaning up the pad's screen (" + std::to_string(deleted) +
        " panels deleted since the last clean-up)");
    return refreshCanvas(drawn, resolved);
  }

  const std::vector<Rect> rects = canvasRects(drawn);
  size_t sent = 0;  // frames that went out: only they set the pace
  // This lambda sends shape frames. Keep-alives go first, and the frames are recorded only once
  // the batch went out.
  auto send = [&](int i, const std::vector<std::string>& frames) -> base::Status {
    if (auto st = keepAlive(drawn, rects, i, int64_t(frames.size())); !st) return st;
    if (auto st = sendCusBatch(frames); !st) return st;
    sent += frames.size();
    for (size_t k = 0; k < frames.size(); ++k) recordPanel(i);
    return base::Ok();
  };
  // Shapes go first, with covers for shrunken ones; the loop below skips shapes.
  if (auto st = pushShapes(drawn, resolved, rects, send); !st) return st;

  const size_t n = std::min({resolved.size(), drawn.Widgets.size(), rects.size()});
  int segments = 0;
  int pictures = 0;
  for (size_t k = 0; k < n; ++k) {
    // The loop starts at a rotating offset: with n=3 and canvasTurn_=1 the order is 1, 2, 0. A
    // negative turn counts as 0.
    const size_t b = (k + size_t(std::max<int64_t>(canvasTurn_, 0))) % n;
    const Widget& w = drawn.Widgets[b];
    if (resolved[b] == last_[b] || isShape(w)) continue;
    const Rect& r = rects[b];
    auto panel = CanvasPanel(drawn, int(b), r.X, r.Y, r.W, r.H, resolved[b]);
    if (!panel) return base::Fail(panel.error());
    std::vector<std::string> frames{*panel};
    if (namedPicture(w, resolved[b])) {
      const std::string& kind = kindOf(w);
      if (w.Type == "graphic" && kind == "segment") {
        // Left changed: a later push sends it.
        if (segments >= kSegmentsPerPush) continue;
        ++segments;
      } else {
        // Digit graphics and sparks with more than one tile pass the cap but still count toward
        // it. An ordinary picture after one of them therefore waits for a later push.
        const bool free =
            w.Type == "graphic" && ((kind == "spark" && w.Graphic->Tiles > 1) || kind == "digit");
        if (pictures >= kPicturesPerPush && !free) continue;
        ++pictures;
      }
      // In flash-free mode, a picture replacing an old image goes in one batch after a cover of
      // its box. A picture with no old image goes alone.
      if (set.FlashFree() && !last_[b].Image.empty()) {
        frames = {CanvasCover(drawn, int(b), r), *panel};
      }
    }
    if (auto st = keepAlive(drawn, rects, int(b), int64_t(frames.size())); !st) return st;
    if (auto st = sendCusBatch(frames); !st) return st;
    sent += frames.size();
    for (size_t f = 0; f < frames.size(); ++f) recordPanel(int(b));
    // The value is recorded only after the send. A failed push returns above, so every unsent
    // widget keeps its old value and the next push retries it.
    last_[b] = resolved[b];
  }
  // This is reached only when every send succeeded, so a failed push leaves the turn unchanged.
  // With fewer than two widgets the offset stays 0.
  canvasTurn_ = n >= 2 ? (canvasTurn_ + 1) % int64_t(n) : 0;
  if (sent > 0) lastPush_ = now();
  return base::Ok();
}

base::Status Engine::pushShapes(const Scene& drawn, const std::vector<Resolved>& resolved,
                                const std::vector<Rect>& rects, const shapeSend& send) {
  // n is the shortest of the four lists, so no index runs past any of them.
  const size_t n = std::min({resolved.size(), last_.size(), drawn.Widgets.size(), rects.size()});
  std::vector<bool> redraw(n, false);
  std::vector<std::pair<int, Rect>> covers;
  bool any = false;
  // First pass: each changed shape is marked for redraw. A shape whose old box sticks out of its
  // new one also queues a cover over the old box.
  for (size_t i = 0; i < n; ++i) {
    if (!isShape(drawn.Widgets[i]) || resolved[i] == last_[i]) continue;
    any = true;
    redraw[i] = true;
    const Rect old = shapeRect(rects[i], last_[i]);
    const Rect cur = shapeRect(rects[i], resolved[i]);
    if (uncovers(old, cur)) covers.emplace_back(int(i), old);
  }
  if (!any) return base::Ok();
  // Second pass: an unchanged shape whose box overlaps any cover is redrawn too. Zero-width boxes
  // are left out because overlaps alone would let them through.
  for (size_t m = 0; m < n; ++m) {
    if (redraw[m] || !isShape(drawn.Widgets[m])) continue;
    const Rect r = shapeRect(rects[m], resolved[m]);
    for (const auto& [i, c] : covers) {
      if (r.W > 0 && c.W > 0 && overlaps(r, c)) {
        redraw[m] = true;
        break;
      }
    }
  }
  // Covers go before any redraw, so the redrawn shapes land on top. Each cover is charged to the
  // shape that shrank.
  for (const auto& [i, c] : covers) {
    if (auto st = send(i, {CanvasCover(drawn, i, c)}); !st) return st;
  }
  for (size_t m = 0; m < n; ++m) {
    if (!redraw[m]) continue;
    const Rect& r = rects[m];
    auto panel = CanvasPanel(drawn, int(m), r.X, r.Y, r.W, r.H, resolved[m]);
    if (!panel) return base::Fail(panel.error());
    if (auto st = send(int(m), {*panel}); !st) return st;
    // Only once the pad has it: a failed send must leave the old value recorded.
    last_[m] = resolved[m];
  }
  return base::Ok();
}

}  // namespace vantorel::display
