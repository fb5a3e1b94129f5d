/*
 * Holds the display settings record's defaults, its JSON encoding and decoding, and two rules
 * derived from it: how long to wait for the pad to settle and which animation is in force. Decide
 * reads the lab answers kept in LabSeen for each picture mode and rewrites PictureMode,
 * PictureFormat and PictureLimit from them. SettingsToJSON writes members in a fixed order that
 * the tests compare as exact text. SettingsFromJSON reads the same keys over whatever the record
 * already holds, so decoding into DefaultSettings() keeps the defaults for absent keys.
 */
#include <algorithm>
#include <string_view>

#include "display/picture_size.h"

namespace vantorel::display {

namespace json = base::json;

namespace {

// True when any character of of occurs in letters; an empty letters string never matches, so a
// mode with no answer counts as having seen nothing.
bool holdsAny(std::string_view letters, std::string_view of) {
  return letters.find_first_of(of) != std::string_view::npos;
}

// A mode with no entry reads as the empty string, which holdsAny treats as no letters at all.
std::string seen(const Settings& s, const std::string& mode) {
  auto it = s.LabSeen.find(mode);
  return it == s.LabSeen.end() ? std::string() : it->second;
}

}  // namespace

// Members not set here stay as a default-constructed Settings leaves them, which is how LabSeen
// and the optional members start.
Settings DefaultSettings() {
  Settings s;
  s.NowPlaying = "mode";
  s.Heartbeat = true;
  s.PcStats = true;
  s.PictureFormat = "png";
  s.PictureLimit = 25600;
  s.ImageUpdate = "set";
  s.SettleMs = 2000;
  s.GraphInterval = 60;
  s.ReapplyWrites = true;
  s.Animation = "smooth";
  s.PictureMode = "canvas";
  s.Sticky = true;
  s.Transition = true;
  s.LedFx = true;
  return s;
}

// Zero or negative falls back to 2000 ms and anything above 8000 is capped, so 10000 gives 8000
// and 500 stays 500.
std::chrono::milliseconds Settings::settle() const {
  if (SettleMs <= 0) return std::chrono::milliseconds(2000);
  return std::chrono::milliseconds(std::min<int64_t>(SettleMs, 8000));
}

// The rules are checked in order. Redraw updates outside canvas mode turn animation off, and
// canvas mode turns any value but off into calm, even smooth. Elsewhere off and calm pass through,
// and every other text, empty included, becomes smooth. For example redraw with canvas and smooth
// skips the first rule and gives calm.
std::string Settings::anim() const {
  if (ImageUpdate == "redraw" && PictureMode != "canvas") return "off";
  if (PictureMode == "canvas" && Animation != "off") return "calm";
  if (Animation == "off" || Animation == "calm") return Animation;
  return "smooth";
}

void Settings::Decide() {
  const std::string grid = seen(*this, "grid");
  const std::string canvas = seen(*this, "canvas");
  // Grid answers take priority, and a mode switches only when one of A to E was seen; with
  // neither, PictureMode is left as it was.
  if (holdsAny(grid, "ABCDE")) {
    PictureMode = "grid";
  } else if (holdsAny(canvas, "ABCDE")) {
    PictureMode = "canvas";
  }
  // The letters judged are those of the mode now in force; any PictureMode other than canvas,
  // including an unknown one, uses the grid answers.
  const std::string& l = PictureMode == "canvas" ? canvas : grid;
  // C wins over every other letter and sets bin without touching the limit, so ABCDE gives bin
  // with the limit unchanged.
  if (holdsAny(l, "C")) {
    PictureFormat = "bin";
    return;
  }
  // With none of A, B, D or E, for instance only xyz, the format is left alone as well.
  if (!holdsAny(l, "ABDE")) return;
  PictureFormat = "png";
  // Without D the limit is capped at 4096, and a lower limit such as 2000 stays. Grid AB starting
  // from 25600 gives png and 4096, while grid ABD keeps 25600.
  if (!holdsAny(l, "D") && PictureLimit > 4096) PictureLimit = 4096;
}

json::Value SettingsToJSON(const Settings& s) {
  json::RecordBuilder b;
  // Members added with Add are always written, even at zero values; the Flag, Text and Int members
  // are left out at their defaults, as the tests' encodings show.
  b.Add("nowPlaying", s.NowPlaying)
      .Add("heartbeat", s.Heartbeat)
      .Add("pcStats", s.PcStats)
      .Add("pictureFormat", s.PictureFormat)
      .Add("pictureLimit", s.PictureLimit)
      .Add("imageUpdate", s.ImageUpdate)
      .Add("settleMs", s.SettleMs)
      .Add("graphInterval", s.GraphInterval)
      .Add("reapplyWrites", s.ReapplyWrites)
      .Add("animation", s.Animation)
      .Add("pictureMode", s.PictureMode)
      .Add("sticky", s.Sticky)
      .Flag("heartbeatOnScreens", s.HeartbeatOnScreens);
  // labSeen is written only when it has entries, and it sits between heartbeatOnScreens and
  // transition in the output.
  if (!s.LabSeen.empty()) {
    json::Object m;
    for (const auto& [k, v] : s.LabSeen) m.Set(k, v);
    b.Add("labSeen", json::Value(std::move(m)));
  }
  b.Add("transition", s.Transition)
      .Add("ledFx", s.LedFx)
      .Text("pictures", s.Pictures)
      .Text("picturesOffWhy", s.PicturesOffWhy)
      .Text("cleanup", s.Cleanup)
      .Text("cleanupWhy", s.CleanupWhy)
      .Flag("screenLights", s.ScreenLights)
      .Flag("calmLights", s.CalmLights)
      .Text("calmLightsWhy", s.CalmLightsWhy)
      .Flag("noAlbumArt", s.NoAlbumArt)
      .Flag("noOnlineCovers", s.NoOnlineCovers)
      .Int("coverSize", s.CoverSize)
      .Flag("smallCovers", s.SmallCovers)
      .Flag("smallGraphs", s.SmallGraphs)
      .Text("coversWhy", s.CoversWhy);
  return b.Done();
}

base::Status SettingsFromJSON(const json::Value& v, Settings& out) {
  json::Fields f(v);
  f.Get("nowPlaying", out.NowPlaying)
      .Get("heartbeat", out.Heartbeat)
      .Get("pcStats", out.PcStats)
      .Get("pictureFormat", out.PictureFormat)
      .Get("pictureLimit", out.PictureLimit)
      .Get("imageUpdate", out.ImageUpdate)
      .Get("settleMs", out.SettleMs)
      .Get("graphInterval", out.GraphInterval)
      .Get("reapplyWrites", out.ReapplyWrites)
      .Get("animation", out.Animation)
      .Get("pictureMode", out.PictureMode)
      .Get("sticky", out.Sticky)
      .Get("heartbeatOnScreens", out.HeartbeatOnScreens);
  // labSeen is read only while no earlier member has failed, so an error before it leaves the map
  // untouched.
  if (f.ok() && f.Has("labSeen") == json::Presence::Present) {
    // Entries merge into what the record holds, as decoding over defaults does.
    const json::Value& m = *f.Raw("labSeen");
    if (!m.IsObject()) {
      f.SetError(json::TypeError(json::JoinPath(f.Path(), "labSeen"), m, "an object"));
    } else {
      for (const auto& mem : m.AsObject()) {
        // A null answer keeps an existing entry's text and otherwise inserts an empty one, since
        // operator[] default-constructs missing keys.
        if (mem.value.IsNull()) {
          out.LabSeen[mem.key];
          continue;
        }
        if (!mem.value.IsString()) {
          f.SetError(json::TypeError(json::JoinPath(json::JoinPath(f.Path(), "labSeen"), mem.key),
                                     mem.value, "a string"));
          // Stopping at the first non-string leaves the entries merged before it in place; the
          // tests show that later members such as ledFx then keep their values too.
          break;
        }
        out.LabSeen[mem.key] = mem.value.AsString();
      }
    }
  }
  f.Get("transition", out.Transition)
      .Get("ledFx", out.LedFx)
      .Get("pictures", out.Pictures)
      .Get("picturesOffWhy", out.PicturesOffWhy)
      .Get("cleanup", out.Cleanup)
      .Get("cleanupWhy", out.CleanupWhy)
      .Get("screenLights", out.ScreenLights)
      .Get("calmLights", out.CalmLights)
      .Get("calmLightsWhy", out.CalmLightsWhy)
      .Get("noAlbumArt", out.NoAlbumArt)
      .Get("noOnlineCovers", out.NoOnlineCovers)
      .Get("coverSize", out.CoverSize)
      .Get("smallCovers", out.SmallCovers)
      .Get("smallGraphs", out.SmallGraphs)
      .Get("coversWhy", out.CoversWhy);
  // An error from either chain or from labSeen is reported through this one status.
  return f.Status();
}

}  // namespace vantorel::display
