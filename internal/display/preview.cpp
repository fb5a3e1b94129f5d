/*
 * Builds the designer's preview of a scene. It resolves every widget's values with a picture
 * callback that names, draws or renders each picture through the cache. SendWhole then produces
 * the frames for the form the engine would draw now. The scene is copied and normalised first, so
 * the caller's scene is left alone and the resolved list matches the normalised widgets.
 */
#include "display/preview.h"

#include <algorithm>

#include "display/drawn.h"
#include "display/graphic_frames.h"
#include "display/picture_size.h"

namespace vantorel::display {

namespace {

// This budget applies when the caller passes 0 or less; under it the test's 480 × 320 label scales
// to 339 × 226.
constexpr int64_t kPreviewBudget = 76800;
constexpr int64_t kPreviewArtMax = 200;

}  // namespace

PreviewResult Preview(const data::Resolver& values, PictureCache* pics, ImageLib* lib,
                      const HistoryFunc& history, int64_t budget, const Scene& scene,
                      const DrawState& draw) {
  Scene s = scene;
  s.Normalize();
  const int64_t b = budget <= 0 ? kPreviewBudget : budget;

  // Returns the picture name and whether it is a live slot. Without a cache, every named image and
  // every graphic gets the placeholder preview.png, and nothing is drawn.
  PictureFunc pic = [&](int i, const Rect& rc, const Widget& w) -> std::pair<std::string, bool> {
    if (pics == nullptr) {
      if (w.Type == "image" && !w.Image.empty()) return {"preview.png", false};
      if (w.Type == "graphic" && w.Graphic) return {"preview.png", false};
      return {};
    }
    if (w.Type == "image") {
      if (w.Image.empty() || lib == nullptr) return {};
      auto name = pics->UserPicture(lib, w.Image, rc.W, rc.H, w.Fit, b, pictureBg(s, w));
      return {name ? *name : std::string(), false};
    }
    if (w.Type != "graphic" || !w.Graphic) return {};
    gfx::Spec spec = *w.Graphic;
    if (spec.Bg.empty()) spec.Bg = pictureBg(s, w);
    // Sizes come from the preview budget, not the display settings. Art is then forced square at
    // no more than 200.
    PicSize size = PictureSize(rc.W, rc.H, b, w);
    if (spec.Kind == "art") {
      const int64_t side = std::min({rc.W, rc.H, kPreviewArtMax});
      size = {side, side};
    }
    const gfx::Value v = graphicValue(values, history, spec);
    // Live frames go to a slot named from the scene ID and the widget index, so repeated previews
    // reuse the name and redraw its contents. A failed render still reports live, with an empty
    // name.
    if (frameFor(spec, v).Live) {
      const std::string name = LiveSlot("preview-" + s.ID, i, false);
      if (!pics->RenderLive(name, size.W, size.H, spec, v)) return {{}, true};
      return {name, true};
    }
    const auto f = pics->GraphicFrame(size.W, size.H, spec, v, true);
    return {f.found ? f.name : std::string(), false};
  };

  PreviewResult out;
  out.resolved = Resolve(s, values, pic);
  // The widgets keep their designed values; the frames follow the drawn form, whose text-only
  // cards are widgets of their own. A send that fails part way keeps the frames before the
  // failure: the pad gets those too.
  const std::optional<Scene> form = DrawnForm(s, draw.settings, draw.driveMissing);
  const Scene& drawn = form ? *form : s;
  const std::vector<Resolved> sent = form && DrawnAsText(s, draw.settings, draw.driveMissing)
                                         ? Resolve(drawn, values, pic)
                                         : out.resolved;
  out.err = SendWhole(drawn, sent, draw.settings, "start",
                      [&](int, const std::string& frame) -> base::Status {
                        out.frames.push_back(frame);
                        return base::Ok();
                      });
  return out;
}

}  // namespace vantorel::display
