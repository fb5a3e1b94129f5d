// The API's view of services whose own packages hand it only what these interfaces name: the
// Now Playing hub, the plug-in host and manager, and the controller's action feed. The start-up
// adapts the real services; an absent one leaves its field null.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vantorel::api {

// One Now Playing track as the hub reports it.
struct MediaTrack {
  std::string Title;
  std::string Artist;
  std::string Album;
  std::string State = "Stopped";  // "Playing", "Paused" or "Stopped"
  std::string Source;             // the reporting app's friendly name
  int64_t PosMs = 0;              // the position now
  int64_t DurMs = 0;
  bool HasArt = false;
  std::string ArtHash;
  std::string ArtFrom;
  bool ArtPending = false;
};

class MediaHub {
 public:
  struct Now {
    bool Active = false;
    MediaTrack Track;
    std::string Provider;  // the reporting source's id; empty when none
  };
  virtual ~MediaHub() = default;
  virtual Now Current() const = 0;
  // Every publication of the hub; listeners are never removed and must not block.
  virtual void OnChange(std::function<void(bool active, const MediaTrack& track)> f) = 0;
};

class PluginHost {
 public:
  virtual ~PluginHost() = default;
  // The connected plug-ins, oldest connection first (a JSON list).
  virtual base::json::Value Sessions() const = 0;
  // Each pipe the host serves → its state text.
  virtual std::map<std::string, std::string> Pipes() const = 0;
  virtual void OnChange(std::function<void()> f) = 0;
};

class PluginManager {
 public:
  virtual ~PluginManager() = default;
  // The plug-in states, sorted by source and then by lower-case name (a JSON list).
  virtual base::json::Value Installed() const = 0;
  virtual std::string Folder() const = 0;
  virtual void OnChange(std::function<void()> f) = 0;
};

class ActionFeed {
 public:
  virtual ~ActionFeed() = default;
  // Every action when it is announced, before it runs.
  virtual void OnAction(std::function<void(const std::string& action)> f) = 0;
};

}  // namespace vantorel::api
