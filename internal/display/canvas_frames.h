// A screen drawn as a stack of free panels: the start, clear and cover panels, one widget's
// panel, and the record of which panels the pad still holds.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "display/resolve.h"
#include "display/scene.h"

namespace vantorel::display {

// A new, empty canvas; cmd is "start" or "update".
std::string CanvasStart(const Scene& scene, std::string_view cmd);
// Deletes every panel without starting a new screen.
std::string CanvasClear(const Scene& scene);
// A background-only panel over widget i's rectangle, sent right before its new picture.
std::string CanvasCover(const Scene& scene, int i, const Rect& rect);
// The colour a cover paints for the widget.
std::string coverBg(const Scene& scene, const Widget& w);
// Widget i's panel at (x, y, w, h) from its resolved values; refuses panels over the frame limit.
base::Result<std::string> CanvasPanel(const Scene& scene, int i, int64_t x, int64_t y, int64_t w,
                                      int64_t h, const Resolved& r);

// The panels the pad still holds since the canvas was last cleared, oldest first. The pad keeps
// its newest 20; the stack counts 18 so that a panel is sent again before the pad deletes it.
// An id is a widget position, or -1 for a panel of no widget.
class CanvasStack {
 public:
  static constexpr size_t kWindow = 18;
  // Re-sends per call; a cascade that does not settle stops here.
  static constexpr size_t kMaxResends = 40;

  CanvasStack() = default;
  CanvasStack(const CanvasStack&) = delete;
  CanvasStack& operator=(const CanvasStack&) = delete;

  void Reset();
  void Push(int id);
  // The panels to send again, in order, before n new frames for the widgets ids.
  std::vector<int> KeepAliveFor(const std::vector<int>& ids, int64_t n) const;
  std::vector<int> KeepAlive(int id, int64_t n) const { return KeepAliveFor({id}, n); }
  std::vector<int> panels() const;

 private:
  mutable std::mutex mu_;
  std::vector<int> panels_;
};

}  // namespace vantorel::display
