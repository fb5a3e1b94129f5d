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

// The facts kept about one pad drop.
struct Incident {
  bool operator==(const Incident&) const = default;
};

base::json::Value IncidentToJSON(const Incident& i);

// The engine's report. Times are Unix seconds, except LastFrameAt in milliseconds.
struct Status {
  display::Mode Mode;
  std::string SceneName;
  std::string LastError;
  int64_t ErrorAt = 0;
  int64_t Frames = 0;
  int64_t Bytes = 0;
  int64_t LastFrameAt = 0;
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
  base::MonoTime failedAt{};  // zero unless the preparation failed
  int64_t wrote = 0;          // files copied to the pad's drive
  std::map<int64_t, std::string> statics;  // widget -> the one picture it shows
  std::map<int64_t, bool> sets;            // widgets shown from their graphic's frame set
  uint64_t gen = 0;  // the engine's preparation number when it started
};

// The album-cover copy.
struct coverState {
  std::string hash;  // artwork hash of the cover last prepared
  std::string name;  // drive name of the cover copied for hash
  int64_t side = 0;
  bool busy = false;
};

// The live line graphs.
struct graphState {
  std::map<int64_t, std::string> names;  // widget -> the graph picture it shows now
  bool busy = false;
};

// A banner over a scene.
struct bannerState {
  std::string kind;  // "text": shown in place of one widget's text
  int64_t widget = -1;
  std::string text;
};

// Key-light effects and overlays.
struct ledState {
  std::string effect;
};

// The facts of the last pad drop, until the incident is kept.
struct dropFacts {};

}  // namespace vantorel::display
