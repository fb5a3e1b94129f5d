// The Now Playing hub: one reading per reporting source, the choice of the one shown, and the
// media values in the live value store.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/listeners.h"
#include "base/task_group.h"
#include "data/store.h"
#include "media/listening.h"
#include "media/online_art.h"
#include "media/palette.h"
#include "media/track.h"

namespace vantorel::media {

struct CurrentTrack {
  Track track;
  std::string source;  // the chosen source id
  bool chosen = false;
  bool operator==(const CurrentTrack&) const = default;
};

class Hub {
 public:
  using Listener = std::function<void(const Track&, bool chosen)>;

  explicit Hub(data::Store& store, base::Clock& clock = base::SystemClock());
  // Closes, then saves the listening totals.
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  void SetStatsDir(const std::string& dir);
  void SaveStats();
  void UseOnlineArt(std::shared_ptr<OnlineArt> online, std::function<bool()> on);
  // Dropping the handle waits for a call under way.
  base::Subscription OnChange(Listener listener);
  // The exit's step before any listener's owner goes: cancels and joins the online lookup (its
  // callback publishes), joins the publishing tasks, waits for a listener call under way and
  // lets the listeners go. Changes after it reach the values alone. Never from a listener.
  void Close();

  // The texts of a track as the hub keeps them, whatever a player sends: the pad shows a line
  // of each, the page a few.
  static constexpr size_t kMaxTrackText = 1024;
  // The player's id: the pad sends it whole, so it holds 100 characters of any width.
  static constexpr size_t kMaxTrackSource = 400;
  static constexpr size_t kMaxArtworkMime = 256;  // the picture's type

  // Every source's readings come through here (plug-ins, the built-in reader and through it
  // the session bus's players, the demo): their texts are cut here, once.
  void Update(const std::string& source, int prio, std::shared_ptr<Controller> ctrl, Track track);
  void Remove(const std::string& source);
  CurrentTrack Current();
  base::Status Command(const std::string& cmd);
  // One second's work, called by a Tickers task: forgets players gone quiet and republishes the
  // values.
  void Tick();

  // Whether a palette for this hash is cached (tests).
  size_t paletteCacheSize() const;

 private:
  struct sourceState {
    Track track;
    std::shared_ptr<Controller> ctrl;
    base::MonoTime seen;
    int prio = 0;
  };

  // Under mu_: the chosen source id, empty when none.
  std::string pickLocked() const;
  CurrentTrack currentLocked();
  void publish();
  void publishValues(const CurrentTrack& cur);
  Palette palette(const Track& t);

  data::Store& store_;
  base::Clock& clock_;
  mutable std::mutex mu_;
  std::map<std::string, sourceState> sources_;
  bool closed_ = false;
  listening stats_;
  std::map<std::string, Palette> palettes_;
  std::shared_ptr<OnlineArt> online_;
  std::function<bool()> onlineOn_;
  // Its own lock; closed by Close. Before tasks_, which call it.
  base::Listeners<const Track&, bool> listeners_;
  base::TaskGroup tasks_{64};  // publishes after online lookups
};

std::unique_ptr<Hub> NewHub(data::Store& store, base::Clock& clock = base::SystemClock());

// The data folder joined with "listening.json".
std::string statsPath(const std::string& dir);

}  // namespace vantorel::media
