// The engine's records: what the pad shows (Mode), what the engine reports (Status), and the
// small state records of the picture, cover, graph, banner and key-light code.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "display/check/check.h"
#include "gfx/color.h"

namespace vantorel::display {

// What the pad shows.
struct Mode {
  std::string Kind;  // "idle", "scene", "notify", "off", "nowplaying", "transition", "external"
  std::string SceneID;
  std::string Owner;  // the plug-in holding an external screen
  int64_t Since = 0;  // Unix seconds

  bool operator==(const Mode&) const = default;
};

base::json::Value ModeToJSON(const Mode& m);

// What the engine found out about one pad drop, kept for the person who designed the screen.
struct Incident {
  int64_t At = 0;    // Unix seconds of the drop
  int64_t Back = 0;  // Unix seconds of the return; 0 when unknown
  std::string Kind;  // "restart" or "away"
  std::string SceneID;
  std::string SceneName;
  std::string Cause;
  std::string Summary;
  std::string Fix;
  std::vector<std::string> Facts;
  std::string Studio;  // what the engine changed by itself after the drop
  std::vector<Problem> Checks;

  bool operator==(const Incident&) const = default;
};

base::json::Value IncidentToJSON(const Incident& i);

// The engine's report. Times are Unix seconds, except LastFrameAt and SetUpAt in milliseconds.
struct Status {
  display::Mode Mode;
  std::string SceneName;
  std::string LastError;
  int64_t ErrorAt = 0;
  int64_t Frames = 0;
  int64_t Bytes = 0;
  int64_t LastFrameAt = 0;
  // The last whole set-up of the mode's screen in the pad's current session; 0 until that
  // session has one, so a frame of another screen or session never reads as this one's.
  int64_t SetUpAt = 0;
  std::string LastPayload;
  bool NowPlaying = false;
  std::string Notification;
  bool HwPluginFresh = false;
  std::string Preparing;
  int64_t FilesWritten = 0;
  int64_t LastWriteAt = 0;
  std::vector<int64_t> PadDrops;
  std::string NoPictures;  // "off" or "drive"
  std::optional<Incident> LastIncident;

  bool operator==(const Status&) const = default;
};

base::json::Value StatusToJSON(const Status& s);

// Picture preparation of one drawn scene.
struct prepState {
  std::string key;  // prepKey of the scene it prepares
  bool running = false;
  bool ready = false;
  base::MonoTime failedAt{};               // zero unless the preparation failed
  int64_t wrote = 0;                       // files copied to the pad's drive
  std::map<int64_t, std::string> statics;  // widget -> the one picture it shows
  std::map<int64_t, bool> sets;            // widgets shown from their graphic's frame set
  uint64_t gen = 0;                        // the engine's preparation number when it started
};

// The album-cover copy.
struct coverState {
  std::string hash;  // artwork hash of the cover being prepared or last prepared
  std::string name;  // drive name of the cover copied for hash
  int64_t side = 0;
  std::string shown;                 // the cover the art widget shows now; empty for none
  bool busy = false;                 // a copy is running
  std::string failed;                // artwork hash whose cover could not be made or copied
  std::vector<std::string> written;  // covers copied by the cover tick, oldest first
  base::MonoTime resend{};           // when the art widget sends its picture again; zero: never
  uint64_t task = 0;                 // the running copy, so a result after a reset is dropped
};

// The live line graphs.
struct graphState {
  std::string scene;                     // id of the scene the state belongs to
  std::map<int64_t, std::string> names;  // widget -> the graph picture it shows now
  base::MonoTime next{};                 // next redraw; zero: not scheduled
  bool busy = false;                     // a write task is running
  std::vector<std::string> written;      // copied by graph redraws and not deleted yet
  uint64_t task = 0;                     // the running write task, so a stale result is dropped
};

// A banner over a scene.
struct bannerState {
  std::string kind;  // "panels" (over a scene drawn from panels) or "text" (a grid widget's text)
  Rect rect;         // the box a "panels" banner covers
  int64_t widget = -1;
  std::string text;
  base::MonoTime until{};
};

// A key colour, 0..1 per channel (the drawing code's colour).
using ledColor = gfx::RGB;

// One zone of the "sections" effect; keys 0..11.
struct ledZone {
  std::vector<int64_t> keys;
  ledColor color;
  std::string bind;
  double max = 100;
};

// A short flash, sweep or pulse over everything else.
struct ledOverlay {
  std::string kind;  // "flash", "sweep" or "pulse"
  ledColor color;
  base::MonoTime start{};
  base::MonoTime until{};
  int64_t times = 0;
};

// Key-light effects and overlays.
struct ledState {
  std::string effect;  // lower case; empty when no effect runs
  ledColor c1;
  ledColor c2;
  std::string bind;
  double speed = 1;
  double bright = 1;
  std::vector<ledZone> zones;
  std::map<int64_t, double> level;  // smoothed fill per zone position
  base::MonoTime t0{};
  std::optional<ledOverlay> overlay;
  std::string last;  // the colours last sent, joined with ","
  base::MonoTime sentAt{};
  bool dirty = false;
};

// The facts of the last pad drop, until the incident is kept.
struct dropFacts {
  base::WallTime at{};
  std::string sceneID;
  std::string name;
  bool canvas = false;
  int64_t pictures = 0;
  int64_t totalPx = 0;
  int64_t biggestPx = 0;
  std::string biggest;
  int64_t bw = 0;
  int64_t bh = 0;
  int64_t panels = 0;
  base::Duration sinceWipe{};
  std::string copying;
  bool bigCover = false;
  bool bigGraph = false;
  std::string pictureMode;
  std::string lights;
  std::vector<Problem> checks;
};

// The incident for the facts when the pad came back at back. Pure.
Incident explain(const dropFacts& f, base::WallTime back);

}  // namespace vantorel::display
