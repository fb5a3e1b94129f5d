// The scene folder: one JSON file per scene, <dir>/<id>.json, behind one lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "display/scene.h"

namespace vantorel::display {

// Scene files above this size are unusable without being read: the largest real scene takes a
// few tens of KB.
inline constexpr size_t kMaxSceneFile = 4 * 1024 * 1024;

// 1 to 64 characters from A-Z, a-z, 0-9, "_" and "-": only such ids become file names.
bool validID(std::string_view id);
// 10 lower-case hex digits from the system's random source.
std::string NewID();

class SceneStore {
 public:
  // The folder must exist; the clock stamps `updated` on save.
  explicit SceneStore(std::string dir, base::Clock& clock = base::SystemClock());

  // Every usable stored scene, normalised, sorted by name without regard to letter case.
  std::vector<Scene> List();
  // The same scenes shared read-only, for readers that only look at them: nothing is copied.
  std::vector<std::shared_ptr<const Scene>> View();
  // The stored scene, normalised.
  base::Result<Scene> Get(std::string_view id);
  // Stores the scene (a new id when it has none) and returns it as stored.
  base::Result<Scene> Save(const Scene& scene);
  base::Status Delete(std::string_view id);
  // What tells one version of a scene's file from the next (its change time and size), without
  // reading it; empty when there is no such file. Lets a reader keep what it worked out of a scene.
  std::string Stamp(std::string_view id) const;

  const std::string& dir() const { return dir_; }

 private:
  std::string path(std::string_view id) const;
  // Reads and checks one file; the caller holds mu_.
  base::Result<Scene> load(const std::string& file, std::string_view id);
  // One file read and parsed (normalised), or its error; kept until the file's stamp moves, so
  // listing the scenes parses only what changed. The caller holds mu_.
  base::Result<std::shared_ptr<const Scene>> parsed(const std::string& file);
  // Moves a file that cannot be handed out aside before it is replaced; the caller holds mu_.
  base::Status keepUnusable(std::string_view id, std::vector<std::string>& logs);
  // Log lines are collected under the lock and written after it is released.
  void logOnce(const std::string& file, std::string message, std::vector<std::string>& logs);
  static void flushLogs(const std::vector<std::string>& logs);

  std::string dir_;
  base::Clock& clock_;
  std::mutex mu_;  // guards the fields below
  std::set<std::string> logged_;
  struct parsedFile {
    std::string stamp;
    base::Result<std::shared_ptr<const Scene>> scene;
  };
  std::map<std::string, parsedFile> parsed_;
};

}  // namespace vantorel::display
