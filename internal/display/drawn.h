// How a scene goes to the pad: the form it is drawn in under the display settings, the panel
// boxes of a canvas-drawn scene, and the frames of its whole send in sending order. The engine
// sends these frames; the designer's preview collects the very same ones.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "display/picture_size.h"
#include "display/resolve.h"
#include "display/scene.h"

namespace vantorel::display {

// Text only: pictures are off and the scene has pictures or shapes, or the pad's drive is
// missing and it has pictures.
bool DrawnAsText(const Scene& scene, const Settings& s, bool driveMissing);
// The scene in the form it is drawn in, when that differs from the scene itself: its text-only
// form, and without its own key lights while screen lights are off.
std::optional<Scene> DrawnForm(const Scene& scene, const Settings& s, bool driveMissing);

// The panel boxes of a canvas-drawn scene: its cells, with every picture centred in its cell at
// its picture size.
std::vector<Rect> CanvasRects(const Scene& drawn, const Settings& s);

// Takes one frame; widget is the panel's widget, -1 for a frame that draws none.
using FrameSink = std::function<base::Status(int widget, const std::string& frame)>;

// Every panel of a full canvas draw, in sending order: in index order when boxes overlap, else
// the larger panels first and the named pictures last. Stops at the first error.
base::Status DrawPanels(const Scene& drawn, const std::vector<Resolved>& resolved,
                        const std::vector<Rect>& rects, const FrameSink& send);

// A canvas draw from scratch (cmd "start" or "update"): the clearing canvas start, then every
// panel. Stops at the first error.
base::Status SendCanvas(const Scene& drawn, const std::vector<Resolved>& resolved,
                        const Settings& s, std::string_view cmd, const FrameSink& send);

// The whole send of a drawn scene (cmd "start" or "update"): for a canvas-drawn scene its
// canvas draw, else its setup frames (a canvas layout's name their widgets). Stops at the first
// error.
base::Status SendWhole(const Scene& drawn, const std::vector<Resolved>& resolved, const Settings& s,
                       std::string_view cmd, const FrameSink& send);

}  // namespace vantorel::display
