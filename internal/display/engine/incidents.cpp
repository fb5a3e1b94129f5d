// Incident records: what the screen showed when the pad dropped out, the likely cause and a fix
// for the screen's designer. Facts are taken at the drop, the incident is written at the return.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "base/text.h"
#include "display/check/check.h"
#include "display/engine/engine.h"

namespace vantorel::display {

namespace {

// Limits used by explain: one picture over 19,600 px (140 x 140), pictures over 32,000 px in all,
// or more than 80 panels since the last wipe. Each test is strict greater-than, so a value exactly
// at a limit does not trip it.
constexpr int64_t kBigPicture = 19600;
constexpr int64_t kManyPixels = 32000;
constexpr int64_t kPanelChurn = 80;
// The pad must be gone strictly longer than 60 s to count as away. Exactly 60 s is still a
// restart.
constexpr auto kAwayAfter = std::chrono::seconds(60);
// noteDrop treats a picture written in the last 5 s as a copy in progress. It counts the key-light
// effect as running only if it was sent within 3 s of the drop.
constexpr auto kCopyWindow = std::chrono::seconds(5);
constexpr auto kLightsFresh = std::chrono::seconds(3);

// A span in whole seconds with h, m and s units, such as 45s or 2m5s.
std::string span(base::Duration d) {
  // Rounds to whole seconds before formatting, so 125 s prints as 2m5s and 1.6 s as 2s.
  return base::FormatDuration(std::chrono::round<std::chrono::seconds>(d));
}

const char* kTextSummary =
    "The pad restarted with only text on screen, which is rare: most likely a USB hiccup or the "
    "pad itself, not the screen design.";
const char* kTextFix =
    "If it repeats on this screen, look for very long texts (keep each under about 1,500 "
    "characters) or many widgets changing every second.";

}  // namespace

// Builds the incident from facts taken at the drop and the time the pad came back. The fact lines
// come first. Then one cause is chosen by testing in a fixed order, and the first match wins. Kind
// stays "restart" unless the absence was too long.
Incident explain(const dropFacts& f, base::WallTime back) {
  Incident in;
  in.Kind = "restart";
  in.At = base::UnixSeconds(f.at);
  in.Back = base::UnixSeconds(back);
  in.SceneID = f.sceneID;
  in.SceneName = f.name;
  in.Checks = f.checks;
  // The time the pad was absent, for example 45 s between drop and return.
  const base::Duration gone = back - f.at;

  // Canvas screens get picture and panel lines, and the biggest-picture line appears only if there
  // is a picture. Other screens get the single text-only line.
  if (f.canvas) {
    in.Facts.push_back(fmt::format("{} pictures on the screen, {} px in all (pictures: {})",
                                   f.pictures, f.totalPx, f.pictureMode));
    if (f.pictures > 0)
      in.Facts.push_back(
          fmt::format("biggest picture: {}, {} x {} ({} px)", f.biggest, f.bw, f.bh, f.biggestPx));
    in.Facts.push_back(fmt::format("{} panels sent since the screen was last wiped, {} ago",
                                   f.panels, span(f.sinceWipe)));
  } else {
    in.Facts.push_back("text only: no pictures on the screen");
  }
  if (!f.copying.empty())
    in.Facts.push_back("Studio was copying " + f.copying + " to the pad's drive");
  if (!f.lights.empty())
    in.Facts.push_back("the key lights were running the " + f.lights + " effect");
  in.Facts.push_back("the pad was gone for " + span(gone));

  // Sets cause, summary and fix in one call, so the three always come from the same branch.
  auto set = [&](const char* cause, std::string summary, std::string fix) {
    in.Cause = cause;
    in.Summary = std::move(summary);
    in.Fix = std::move(fix);
  };
  // The order settles overlaps. A long absence beats every cause, and a copy in progress beats
  // picture sizes. A text-only screen is judged before panel churn, so a grid that sent 200 panels
  // is still a text restart.
  if (gone > kAwayAfter) {
    in.Kind = "away";
    set("disconnected",
        fmt::format("The pad was gone for {}: the PC slept, or the USB cable was unplugged. "
                    "That's not a crash.",
                    span(gone)),
        "Nothing to fix in the screen. If it happens on its own, try another USB port or cable "
        "(a hub can drop the pad).");
  } else if (!f.copying.empty()) {
    set("copying",
        fmt::format("The pad restarted while Studio was copying {} to its drive with a screen "
                    "showing. Reading its drive while it draws is the pad's weakest spot.",
                    f.copying),
        "Use pictures that don't change while the screen shows (each new picture is a file "
        "copy): frame sets (dials, digits) are copied once before the screen shows; a picture "
        "redrawn from live data is copied every time.");
  } else if (f.biggestPx > kBigPicture) {
    set("picture_too_big",
        fmt::format("The pad restarted with a {} x {} picture on screen ({}). It unpacks each "
                    "picture whole into a small memory, and pictures over about {} px make it "
                    "restart.",
                    f.bw, f.bh, f.biggest, kBigPicture),
        "Make that picture at most about 140 x 140 (19,600 px), or split it into smaller "
        "pictures.");
  } else if (f.totalPx > kManyPixels) {
    set("too_many_picture_pixels",
        fmt::format("The pad restarted with {} px of pictures on screen at once. Past about {} "
                    "px it can run out of memory.",
                    f.totalPx, kManyPixels),
        "Use fewer or smaller pictures; text, bars and boxes cost the pad almost nothing.");
  } else if (f.bigCover) {
    set("big_cover", "The pad restarted while a big album cover showed.",
        "Studio makes covers smaller by itself (200 -> 140 -> 88). Nothing else to do.");
  } else if (f.bigGraph) {
    set("big_graph",
        "The pad restarted while a tall line graph, drawn again every few seconds, showed.",
        "Studio makes the graph shorter by itself. In your own screens keep refreshing graphs at "
        "most 468 x 40, or draw them with line pieces (type line), which are plain boxes.");
  } else if (!f.canvas) {
    set("text_restart", kTextSummary, kTextFix);
  } else if (f.panels > kPanelChurn) {
    set("panel_churn",
        fmt::format("The pad restarted after {} panels were sent without a wipe. It keeps only "
                    "its newest 20 and deletes the rest itself, and that builds up.",
                    f.panels),
        "Fewer widgets that change every second (use every: 5 on slow values), or turn on the "
        "regular wipe (Pad & settings > Clean-up).");
  } else if (f.pictures > 0) {
    set("pictures_changing",
        "The pad restarted with pictures on screen, all within the safe sizes. Pictures that "
        "change often make it unpack them again and again.",
        "If it keeps happening on this screen: fewer pictures that change every second, or "
        "smaller ones. Studio steps down by itself (regular wipes, then small pictures, then "
        "text only).");
  } else {
    set("text_restart", kTextSummary, kTextFix);
  }
  return in;
}

// Snapshots the engine's state at the moment the pad dropped and keeps it in drop_, replacing any
// earlier snapshot. The incident is written from it when the pad returns.
void Engine::noteDrop(base::WallTime at) {
  const display::Settings s = Settings();
  const base::MonoTime t = now();
  dropFacts f;
  f.at = at;
  f.panels = pushed_;
  // An empty picture setting is reported as "on".
  f.pictureMode = s.Pictures.empty() ? "on" : s.Pictures;
  // Lights count only when an effect is named, screen lights are on, an effect was ever sent, and
  // it was sent within the 3 s window.
  if (!leds_.effect.empty() && s.ScreenLights && leds_.sentAt != base::MonoTime{} &&
      t - leds_.sentAt < kLightsFresh)
    f.lights = leds_.effect;
  // With no wipe so far, sinceWipe keeps its default value.
  if (lastSetup_ != base::MonoTime{}) f.sinceWipe = t - lastSetup_;
  if (scene_) {
    f.sceneID = scene_->ID;
    f.name = scene_->Name;
    // Only what the scene itself says: no live-key or library lookups.
    CheckEnv env;
    env.Settings = s;
    // Problems at level "tip" are left out of the stored checks.
    for (auto& p : Check(*scene_, env))
      if (p.Level != "tip") f.checks.push_back(std::move(p));
  }
  // The copy named is the first that applies: picture preparation running, a busy cover, a busy
  // graph, or any picture write within the last 5 s.
  if (prep_ && prep_->running)
    f.copying = "the screen's pictures";
  else if (cover_.busy)
    f.copying = "a new album cover";
  else if (graph_.busy)
    f.copying = "a new line graph";
  else if (lastWrite_ != base::MonoTime{} && t - lastWrite_ < kCopyWindow)
    f.copying = "a picture";

  // A scene laid out as a canvas is drawn from panels too, whatever the flag says.
  std::optional<Scene> drawn;
  if (scene_) drawn = drawScene();
  f.canvas = canvas_ || (drawn && drawn->Layout == "canvas");
  if (f.canvas && drawn) {
    const std::vector<Rect> rects = drawn->CellRects();
    const int64_t coverSide = cover_.side > 0 ? cover_.side : s.CoverSide();
    // Only image and graphic widgets count. A canvas layout takes each widget's own size. A grid
    // sizes the picture from its cell, and a widget beyond the last cell keeps the default size.
    // Album art is capped at the cover side in use: the engine's current one, or else the
    // setting's.
    for (size_t i = 0; i < drawn->Widgets.size(); ++i) {
      const Widget& w = drawn->Widgets[i];
      if (w.Type != "image" && w.Type != "graphic") continue;
      PicSize ps;
      if (drawn->Layout == "canvas")
        ps = {w.W, w.H};
      else if (i < rects.size())
        ps = s.pictureSize(rects[i], w);
      if (w.Graphic && w.Graphic->Kind == "art") {
        ps.W = std::min(ps.W, coverSide);
        ps.H = std::min(ps.H, coverSide);
      }
      const int64_t px = ps.W * ps.H;
      ++f.pictures;
      f.totalPx += px;
      // Strict greater-than keeps the first of equally big pictures. An unnamed picture is named
      // by its 1-based place, so the third widget is "widget 3".
      if (px > f.biggestPx) {
        f.biggestPx = px;
        f.bw = ps.W;
        f.bh = ps.H;
        f.biggest = w.Name.empty() ? fmt::format("widget {}", i + 1) : w.Name;
      }
    }
    // The big-cover and big-graph flags are carried over only for canvas screens with a scene.
    f.bigCover = dropCover_;
    f.bigGraph = dropGraph_;
  }
  drop_ = std::move(f);
}

// Writes the incident once the pad is back. The Studio text joins, with spaces, the non-empty
// reasons for each setting that differs between before and after, in a fixed order: cover, graphs,
// cleanup, pictures, lights.
void Engine::recordIncident(const dropFacts& f, const display::Settings& before,
                            const display::Settings& after) {
  Incident in = explain(f, clock_.Now());
  std::vector<std::string> changed;
  if (after.CoverSide() != before.CoverSide()) changed.push_back(after.CoversWhy);
  if (after.SmallGraphs != before.SmallGraphs)
    changed.push_back(fmt::format("Line graphs are {} px tall now (were {}).", 32, 40));
  if (after.Cleanup != before.Cleanup) changed.push_back(after.CleanupWhy);
  if (after.Pictures != before.Pictures) changed.push_back(after.PicturesOffWhy);
  if (after.CalmLights != before.CalmLights) changed.push_back(after.CalmLightsWhy);
  for (const auto& c : changed) {
    if (c.empty()) continue;
    if (!in.Studio.empty()) in.Studio += ' ';
    in.Studio += c;
  }
  log(fmt::format("display: INCIDENT {} on {}: {} {}", in.Cause, base::QuoteCut(in.SceneName),
                  in.Summary, in.Studio));
  {
    std::lock_guard lock(mu_);
    incidents_.push_back(in);
    // Only the newest kIncidentsKept entries stay; the oldest are erased from the front.
    if (incidents_.size() > kIncidentsKept)
      incidents_.erase(incidents_.begin(),
                       incidents_.end() - static_cast<std::ptrdiff_t>(kIncidentsKept));
  }
  // The status's LastIncident is the same incident as the list's last entry.
  updateStatus([&](display::Status& st) { st.LastIncident = in; });
}

std::vector<Incident> Engine::Incidents() const {
  std::lock_guard lock(mu_);
  // Returns a copy taken under the lock, so callers never share the engine's list.
  return incidents_;
}

}  // namespace vantorel::display
