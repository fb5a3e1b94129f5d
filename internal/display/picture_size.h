// The display settings, and the size at which a picture widget is drawn in its cell with the
// colour behind it. Shared by the engine, the settings file and the scene checker.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "display/scene.h"

namespace vantorel::display {

// Width and height in pixels.
struct PicSize {
  int64_t W = 0;
  int64_t H = 0;

  bool operator==(const PicSize&) const = default;
};

// The display settings: the settings file's `display` member and the engine's own copy. A
// record built in code starts at the zero values (what an absent key decodes to); the values of
// a first start come from DefaultSettings.
struct Settings {
  std::string NowPlaying;  // "auto", "mode" or "off"; other texts act as "mode"
  bool Heartbeat = false;
  bool PcStats = false;
  std::string PictureFormat;  // "png" or "bin"
  int64_t PictureLimit = 0;   // a pixel budget the web UI shows; the engine's is PictureMax
  std::string ImageUpdate;    // "set" swaps pictures in place; "redraw" sets the scene up again
  int64_t SettleMs = 0;
  int64_t GraphInterval = 0;
  bool ReapplyWrites = false;
  std::string Animation;    // "smooth", "calm" or "off"
  std::string PictureMode;  // "canvas" or "grid"
  bool Sticky = false;
  bool HeartbeatOnScreens = false;
  std::map<std::string, std::string> LabSeen;  // "grid"/"canvas" -> letters that showed
  bool Transition = false;
  bool LedFx = false;
  std::string Pictures;  // "off": text only; "small": 64-pixel pictures; else 88
  std::string PicturesOffWhy;
  std::string Cleanup;  // "regular": wipe canvas screens every 40 s
  std::string CleanupWhy;
  bool ScreenLights = false;
  bool CalmLights = false;
  std::string CalmLightsWhy;
  bool NoAlbumArt = false;
  bool NoOnlineCovers = false;
  int64_t CoverSize = 0;
  bool SmallCovers = false;
  bool SmallGraphs = false;
  std::string CoversWhy;

  bool operator==(const Settings&) const = default;

  bool PicturesOn() const { return Pictures != "off"; }
  // 64 in the small-picture mode, else 88; its square is the budget of one picture.
  int64_t PictureSide() const { return Pictures == "small" ? 64 : 88; }
  int64_t PictureMax() const { return PictureSide() * PictureSide(); }
  int64_t limit() const { return PictureMax(); }
  int64_t CoverSide() const;
  int64_t GraphMaxHeight() const;
  bool FlashFree() const { return Cleanup != "regular"; }
  // How long copied files rest on the pad's drive before they are used.
  std::chrono::milliseconds settle() const;
  // The animation in force: "off", "calm" or "smooth".
  std::string anim() const;

  // The pad lab's conclusion: picture mode, format and budget from the variants that showed.
  void Decide();

  // The size of the widget's picture in the cell.
  PicSize pictureSize(const Rect& cell, const Widget& w) const;
};

// The record a first start writes.
Settings DefaultSettings();

// Keys in field order; the optional members are left out when empty, zero or false.
base::json::Value SettingsToJSON(const Settings& s);
// Decodes over out: absent and null keys keep what out holds; on a type error the members read
// before it stay decoded and the error is returned.
base::Status SettingsFromJSON(const base::json::Value& v, Settings& out);

// The picture size in a W × H cell under an area budget B (0: no budget).
PicSize PictureSize(int64_t W, int64_t H, int64_t B, const Widget& w);

// The colour behind the widget's picture, as written (not normalised).
std::string pictureBg(const Scene& scene, const Widget& w);

}  // namespace vantorel::display
