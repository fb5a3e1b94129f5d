// The settings file store: one record behind one lock, handed out as copies, written whole.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "config/config.h"

namespace vantorel::config {

// The data folder: VANTOREL_STUDIO_HOME when set; else the user's configuration folder plus
// "Vantorel Studio"; else the temporary folder plus "Vantorel Studio". Creates nothing.
std::string AppDir();

// A new API token: 16 random bytes as 32 lower-case hex digits.
base::Result<std::string> token();

struct Opened;

class Store {
 public:
  Store(std::string dir, Config cfg);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The data folder; other parts build their file paths from it.
  const std::string Dir;

  // A deep copy of the settings.
  Config Get() const;
  // The API token alone, for the check on every request.
  std::string Token() const;
  // Changes with every kept change of the settings, so readers can keep what they built of them.
  uint64_t Generation() const;
  // What a failed save does with the change: Keep holds it for the next save (the program runs
  // with it), Drop leaves the record as the file has it, for a caller that answers the failure.
  enum class OnFail { Keep, Drop };
  // Runs change on a copy of the record and saves it; returns the save's result. Settings over
  // the size the store reads back are refused and not kept; after any other failed save the
  // change is kept for the next one unless onFail says Drop. change must not call Update of
  // this store.
  base::Status Update(const std::function<void(Config&)>& change, OnFail onFail = OnFail::Keep);

 private:
  friend Opened Open(const std::string& dir, base::Clock& clock);
  base::Status save();
  base::Status write(const Config& c);

  mutable std::mutex mu_;  // guards cfg_
  std::mutex saveMu_;      // taken before mu_, never while holding it: one save at a time
  const std::string path_;
  Config cfg_;
  uint64_t generation_ = 0;
};

struct Opened {
  std::unique_ptr<Store> store;  // set unless the folder or the old file could not be used
  base::Status err;              // the folder's, the old file's or the first save's error
};

// Loads <dir>/config.json over the defaults, fills in and upgrades what older files lack, and
// saves at once. A file that exists but cannot be read or decoded is moved aside first
// (config.json.bad, or a dated name when that exists) and logged; the clock dates that name.
Opened Open(const std::string& dir, base::Clock& clock = base::SystemClock());

}  // namespace vantorel::config
