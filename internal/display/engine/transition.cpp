// The title card between two screens of the rotation.
#include "display/engine/engine.h"
#include "display/fixed_frames.h"
#include "display/grid_frames.h"
#include "display/picture_cache.h"

namespace vantorel::display {

namespace {
constexpr auto kTitleFor = std::chrono::milliseconds(550);
constexpr int64_t kTitleW = 440;
constexpr int64_t kTitleH = 150;
}  // namespace

base::Status Engine::Transition(const std::string& title, const std::string& subtitle,
                                int64_t index, int64_t count, const std::string& accent,
                                const std::function<base::Status()>& show) {
  const display::Settings set = Settings();
  if (set.LedFx) SweepKeys(accent);
  if (!set.Transition || set.Sticky || !dev_->Connected()) return show();

  gfx::Spec g;
  g.Kind = "title";
  g.Bg = "#000000";
  g.Label = title;
  g.Unit = subtitle;
  g.Color = accent;
  g.Min = double(index);
  g.Max = double(count);
  PictureCache::Frame pic;
  if (pics_ != nullptr) pic = pics_->GraphicFrame(kTitleW, kTitleH, g, gfx::Value{}, true);

  display::Mode before;
  base::Status shown = doJob([&, pic]() -> base::Status {
    std::string frame;
    bool picture = pic.found && !pic.name.empty();
    if (picture && !onDrive_.contains(pic.name)) {
      // Copied with the next preparation; this time the name shows as text.
      extra_.insert(pic.name);
      picture = false;
    }
    if (picture) {
      Scene s;
      s.ID = "transition";
      s.Layout = "grid";
      s.Fullscreen = true;
      s.Grid.Pad = 20;
      s.Grid.Cols = {"*"};
      s.Grid.Rows = {"*", "150", "*"};
      Widget w;
      w.Type = "graphic";
      w.Row = 1;
      w.Graphic = g;
      s.Widgets.push_back(w);
      s.Normalize();
      std::vector<Resolved> r(1);
      r[0].Image = pic.name;
      auto frames = SetupFrames(s, r, "start");
      if (!frames) return base::Fail(frames.error());
      if (frames->empty()) return base::Fail("no title frame");
      frame = frames->front();
    } else {
      auto f = MessageFrame(title, accent, "#000000", true);
      if (!f) return base::Fail(f.error());
      frame = std::move(*f);
    }
    if (auto st = sendCus(frame); !st) return st;
    before = mode_;
    mode_ = display::Mode{.Kind = "transition", .Since = unixNow()};
    applied_ = true;
    return base::Ok();
  });
  if (!shown) return show();

  clock_.Sleep(stop_.Ctx(), kTitleFor);
  base::Status st = show();
  if (!st) {
    (void)doJob([this, before]() -> base::Status {
      if (mode_.Kind != "transition") return base::Ok();
      if (before.Kind == "scene") {
        auto loaded = loadScene(before.SceneID);
        if (!loaded) {
          setMode(display::Mode{.Kind = "idle"});
          return base::Ok();
        }
        scene_ = std::move(*loaded);
      }
      setMode(before);
      return base::Ok();
    });
  }
  return st;
}

}  // namespace vantorel::display
