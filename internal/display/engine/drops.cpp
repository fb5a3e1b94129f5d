// When the pad drops out under one of our screens and comes back soon, the screens that follow
// ask less of it: one setting per drop, from the cheapest change to pictures off.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "base/text.h"
#include "display/engine/engine.h"

namespace vantorel::display {

namespace {

using namespace std::chrono_literals;

// A return more than this long after the drop is taken as sleep or unplugging and causes no step;
// exactly 60 s still counts.
constexpr auto kRestartWithin = 60s;
// Picture-screen drops older than this are forgotten; two inside it switch pictures off.
constexpr auto kPicDropWindow = 30min;
// Key lights count as animating at the drop only if a frame went out less than this long before.
constexpr auto kLightsFresh = 3s;
constexpr int64_t kSmallSide = 64;

// Rounds to whole seconds before formatting, so 61 s prints as "1m1s".
std::string span(base::Duration d) {
  return base::FormatDuration(std::chrono::round<std::chrono::seconds>(d));
}

// True when any widget of type "graphic" carries a spec that the predicate accepts.
bool hasGraphic(const Scene& s, const std::function<bool(const gfx::Spec&)>& match) {
  return std::any_of(s.Widgets.begin(), s.Widgets.end(), [&](const Widget& w) {
    return w.Type == "graphic" && w.Graphic && match(*w.Graphic);
  });
}

}  // namespace

// Logs the drop, appends its Unix time to the status, and on a picture screen snapshots what was
// showing, so that saferAfterDrop can pick a step when the pad returns.
void Engine::padDropped() {
  const base::WallTime at = clock_.Now();
  const std::string name = scene_ ? scene_->Name : std::string();
  display::Settings s = Settings();
  std::string desc = "text only";
  if (canvas_) {
    // Zero when no setup has happened yet, so the log never shows a span measured from the epoch.
    const base::Duration since =
        lastSetup_ == base::MonoTime{} ? base::Duration{} : now() - lastSetup_;
    desc = fmt::format("with {} x {} pictures; {} panels since the last wipe, {} ago",
                       s.PictureSide(), s.PictureSide(), pushed_, span(since));
  }
  log(fmt::format("display: the pad went away while {} was showing ({})", base::QuoteCut(name),
                  desc));
  const int64_t unix = base::UnixSeconds(at);
  updateStatus([&](display::Status& st) {
    st.PadDrops.push_back(unix);
    // Drops the oldest entries so that only the newest kPadDropsKept remain; the tests expect 200.
    if (st.PadDrops.size() > kPadDropsKept)
      st.PadDrops.erase(st.PadDrops.begin(),
                        st.PadDrops.end() - static_cast<std::ptrdiff_t>(kPadDropsKept));
  });
  if (canvas_) {
    s = Settings();
    dropAt_ = at;
    dropSide_ = s.PictureSide();
    dropFree_ = s.FlashFree();
    // The facts come from the scene as drawn. A cover counts only if one is shown with a side
    // above 88 and an "art" graphic is present. A graph counts only if a refreshing spark shows
    // and graphs may be taller than 32. Lights count only if an effect runs on screen lights that
    // are not calmed and were sent within kLightsFresh.
    const Scene drawn = drawScene();
    dropCover_ = !coverShown().empty() && cover_.side > 88 &&
                 hasGraphic(drawn, [](const gfx::Spec& g) { return g.Kind == "art"; });
    dropGraph_ =
        hasGraphic(drawn, [](const gfx::Spec& g) { return g.Kind == "spark" && g.Refresh > 0; }) &&
        s.GraphMaxHeight() > 32;
    dropLights_ = !leds_.effect.empty() && s.ScreenLights && !s.CalmLights &&
                  leds_.sentAt != base::MonoTime{} && now() - leds_.sentAt < kLightsFresh;
  }
  noteDrop(at);
}

// The program closed the port itself (the user's Reconnect or Pause): the pad did not drop, so
// nothing is counted and no step is taken; the scene goes again when the pad is back.
void Engine::padClosedOnRequest() {
  const std::string name = scene_ ? scene_->Name : std::string();
  log(fmt::format(
      "display: Studio closed the pad's port on request while {} was showing: not a drop",
      base::QuoteCut(name)));
}

// Takes drop_ so its facts serve one incident only, and reads the settings before the step so the
// incident can record both before and after.
void Engine::padBack() {
  std::optional<dropFacts> facts = std::move(drop_);
  drop_.reset();
  const display::Settings before = Settings();
  // Runs even when there are no facts, because the step depends only on the dropAt_ snapshot.
  saferAfterDrop();
  if (!facts) return;
  recordIncident(*facts, before, Settings());
}

void Engine::saferAfterDrop() {
  // Only a drop on a picture screen sets dropAt_; a text-only drop ends here.
  if (dropAt_ == base::WallTime{}) return;
  const base::WallTime at = dropAt_;
  const int64_t side = dropSide_;
  const bool flashFree = dropFree_;
  const bool cover = dropCover_, graph = dropGraph_, lights = dropLights_;
  // Cleared before deciding, so one drop yields at most one step even when the code below returns
  // early.
  dropAt_ = {};
  dropCover_ = dropGraph_ = dropLights_ = false;

  const base::Duration away = clock_.Now() - at;
  if (away > kRestartWithin) {
    log(
        fmt::format("display: the pad was away for {} (the PC slept or the pad was unplugged?): "
                    "not counted as a restart",
                    span(away)));
    return;
  }
  const std::string t = base::FormatLocalHHMM(at);
  // The step is chosen and made in one locked edit, so a change the user saves meanwhile stays.
  std::string line;
  bool changed = false;
  // Only the first eligible rung applies, in this order: calm lights, smaller covers, smaller
  // graphs, then padRestarted. Each rung needs its fact from the drop, its setting not yet taken,
  // and pictures on.
  const display::Settings after = editSettings([&](display::Settings& s) {
    if (lights && !s.CalmLights && s.PicturesOn()) {
      s.CalmLights = true;
      s.CalmLightsWhy = fmt::format(
          "The pad restarted at {} while the key lights were animating on a picture screen, so "
          "Studio slowed them to once a second on picture screens.",
          t);
      line = "display: KEY LIGHTS CALMER: " + s.CalmLightsWhy;
    } else if (cover && !s.SmallCovers && s.PicturesOn()) {
      const int64_t b = s.CoverSide();
      // For example, a 200 side sets CoverSize to 140, and a 140 side turns on SmallCovers, which
      // the tests show as 88.
      if (b <= 140)
        s.SmallCovers = true;
      else
        s.CoverSize = 140;
      const int64_t n = s.CoverSide();
      s.CoversWhy = fmt::format(
          "The pad restarted at {} while a {} x {} album cover showed, so Studio made covers {} "
          "x {}.",
          t, b, b, n, n);
      line = "display: COVERS SMALLER: " + s.CoversWhy;
    } else if (graph && !s.SmallGraphs && s.PicturesOn()) {
      s.SmallGraphs = true;
      line = fmt::format(
          "display: GRAPHS SMALLER: the pad restarted at {} while a {} px tall graph showed; "
          "graphs are {} px tall now",
          t, 40, 32);
    } else {
      line = padRestarted(s, at, side, flashFree);
    }
    // padRestarted returns an empty line when it changed nothing, so an empty line means no save
    // and no log.
    changed = !line.empty();
  });
  if (!changed) return;
  log(line);
  queueSave(after);
}

// Applies the rungs that need no fact beyond the drop: regular wipes if the screen was flash-free,
// then small pictures, then pictures off. Returns the log line, or empty when nothing changed.
std::string Engine::padRestarted(display::Settings& s, base::WallTime at, int64_t side,
                                 bool flashFree) {
  if (s.Pictures == "off") return {};
  const std::string t = base::FormatLocalHHMM(at);
  if (flashFree && s.Cleanup != "regular") {
    s.Cleanup = "regular";
    s.CleanupWhy = fmt::format(
        "The pad restarted at {} while the screen was flash-free, so Studio went back to "
        "cleaning it up every 40 seconds (a short blink).",
        t);
    return "display: REGULAR WIPES ON: " + s.CleanupWhy;
  }
  // Both the side at the drop and the current side must exceed 64; an 88 side therefore steps down
  // to 64.
  if (side > kSmallSide && s.PictureSide() > kSmallSide) {
    s.Pictures = "small";
    s.PicturesOffWhy = fmt::format(
        "The pad restarted at {} while showing {} x {} pictures, so Studio went back to small "
        "pictures ({} x {}).",
        t, side, side, kSmallSide, kSmallSide);
    return "display: PICTURES SMALLER: " + s.PicturesOffWhy;
  }
  // Only drops that reach this rung are remembered. For example, drops at t and t+31 min leave one
  // entry, and a third at t+41 min makes two, which turns pictures off.
  std::erase_if(picDrops_, [&](base::WallTime e) { return at - e >= kPicDropWindow; });
  picDrops_.push_back(at);
  // A first drop is only remembered and produces no line.
  if (picDrops_.size() < 2) return {};
  s.Pictures = "off";
  s.PicturesOffWhy = fmt::format(
      "The pad restarted {} times in {} while pictures were on the screen (last at {}), so "
      "Studio switched to text only.",
      picDrops_.size(), span(kPicDropWindow), t);
  return "display: PICTURES OFF: " + s.PicturesOffWhy;
}

}  // namespace vantorel::display
