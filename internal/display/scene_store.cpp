#include "display/scene_store.h"

#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "base/file.h"
#include "base/log.h"
#include "base/random.h"
#include "base/state_file.h"
#include "base/text.h"

namespace vantorel::display {

namespace fs = std::filesystem;

namespace {

base::Error badID() { return base::Error("bad scene id", base::ErrorKind::Invalid); }

}  // namespace

bool validID(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

std::string NewID() { return base::RandomHex(5); }

SceneStore::SceneStore(std::string dir, base::Clock& clock) : dir_(std::move(dir)), clock_(clock) {
  // Saves cut short (the program killed mid-write) leave their temporary files behind.
  std::vector<std::string> scenes;
  std::error_code ec;
  for (fs::directory_iterator it(dir_, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code rec;
    if (name.ends_with(".json.tmp")) {
      ::unlink(it->path().c_str());
    } else if (name.ends_with(".json") && !it->is_directory(rec)) {
      // A folder stays where it is; a pipe under a scene's name is refused by the read below
      // (never waited on) and kept aside.
      scenes.push_back(it->path().string());
    }
  }
  // A scene file that cannot be read or is no scene is kept aside like every store's file, so
  // it is neither lost nor left unlisted; the rest are parsed once here and kept for listing.
  std::vector<std::pair<std::string, std::string>> bad;
  {
    std::lock_guard lock(mu_);
    for (const auto& file : scenes) {
      auto scene = parsed(file);
      if (scene || scene.error().Is(base::ErrorKind::NotFound)) continue;
      parsed_.erase(file);
      bad.emplace_back(file, scene.error().What());
    }
  }
  for (const auto& [file, why] : bad) base::KeepBadState(file, "scenes", why, clock_.Now());
}

std::string SceneStore::path(std::string_view id) const {
  return dir_ + "/" + std::string(id) + ".json";
}

namespace {

// The change time also moves when a file is replaced by a rename, as saves do.
std::string stampOf(const struct stat& st) {
  return std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + "/" +
         std::to_string(st.st_mtim.tv_nsec) + "/" + std::to_string(st.st_size) + "/" +
         std::to_string(st.st_ino);
}

}  // namespace

std::string SceneStore::Stamp(std::string_view id) const {
  if (!validID(id)) return "";
  struct stat st {};
  if (::stat(path(id).c_str(), &st) != 0) return "";
  return stampOf(st);
}

void SceneStore::logOnce(const std::string& file, std::string message,
                         std::vector<std::string>& logs) {
  if (logged_.insert(file).second) logs.push_back(std::move(message));
}

void SceneStore::flushLogs(const std::vector<std::string>& logs) {
  for (const auto& m : logs) base::Logf("display: {}", m);
}

namespace {

// A file far larger than any scene is unusable as it stands: it is never read whole, so a huge
// file cannot make every save slow. st is the file's stat, taken by the caller.
base::Result<std::string> readSceneFile(const std::string& file, const struct stat& st) {
  if (st.st_size > off_t(kMaxSceneFile)) {
    return base::Fail(fmt::format("scene file of {} bytes is over the limit of {} bytes",
                                  int64_t(st.st_size), kMaxSceneFile),
                      base::ErrorKind::TooLarge);
  }
  return base::ReadFile(file, kMaxSceneFile);
}

}  // namespace

base::Result<std::shared_ptr<const Scene>> SceneStore::parsed(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    parsed_.erase(file);
    return base::Fail(base::ErrnoError("open " + file, errno));
  }
  std::string stamp = stampOf(st);
  if (auto it = parsed_.find(file); it != parsed_.end() && it->second.stamp == stamp) {
    return it->second.scene;
  }
  base::Result<std::shared_ptr<const Scene>> scene =
      [&]() -> base::Result<std::shared_ptr<const Scene>> {
    auto bytes = readSceneFile(file, st);
    if (!bytes) return base::Fail(bytes.error());
    auto got = ParseScene(*bytes);
    if (!got) return base::Fail(got.error());
    got->Normalize();
    return std::make_shared<const Scene>(std::move(*got));
  }();
  parsed_.insert_or_assign(file, parsedFile{std::move(stamp), scene});
  return scene;
}

base::Result<Scene> SceneStore::load(const std::string& file, std::string_view id) {
  auto scene = parsed(file);
  if (!scene) return base::Fail(scene.error());
  // A file renamed by hand would otherwise hand out an id that saves somewhere else.
  if ((*scene)->ID != id) {
    return base::Fail(
        fmt::format("scene file {}.json holds the id {}", id, base::Quote((*scene)->ID)),
        base::ErrorKind::Invalid);
  }
  return **scene;
}

std::vector<Scene> SceneStore::List() {
  std::vector<Scene> out;
  for (const auto& scene : View()) out.push_back(*scene);
  return out;
}

std::vector<std::shared_ptr<const Scene>> SceneStore::View() {
  std::vector<std::string> logs;
  std::unique_lock lock(mu_);
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir_, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
    std::error_code dec;
    if (it->is_directory(dec)) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  // Each with its name in lower case, the sort key.
  std::vector<std::pair<std::string, std::shared_ptr<const Scene>>> found;
  std::set<std::string> files;
  for (const auto& name : names) {
    const std::string id = name.substr(0, name.size() - 5);
    const std::string file = dir_ + "/" + name;
    files.insert(file);
    auto scene = parsed(file);
    if (!scene || (*scene)->ID.empty()) continue;
    if ((*scene)->ID != id || !validID(id)) {
      logOnce(
          name,
          fmt::format("scene file {} holds the id {}; left out", name, base::Quote((*scene)->ID)),
          logs);
      continue;
    }
    found.emplace_back(base::ToLowerASCII((*scene)->Name), std::move(*scene));
  }
  // Files that are gone are forgotten.
  std::erase_if(parsed_, [&](const auto& e) { return !files.contains(e.first); });
  lock.unlock();
  flushLogs(logs);
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::shared_ptr<const Scene>> out;
  out.reserve(found.size());
  for (auto& [key, scene] : found) out.push_back(std::move(scene));
  return out;
}

base::Result<Scene> SceneStore::Get(std::string_view id) {
  if (!validID(id)) return base::Fail(badID());
  std::lock_guard lock(mu_);
  return load(path(id), id);
}

base::Status SceneStore::keepUnusable(std::string_view id, std::vector<std::string>& logs) {
  const std::string file = path(id);
  auto loaded = load(file, id);
  if (loaded || loaded.error().Is(base::ErrorKind::NotFound)) return base::Ok();
  auto aside = base::KeepAside(file, clock_.Now());
  if (!aside) return base::Fail(aside.error());
  logs.push_back(fmt::format("scene file {} was unusable ({}); kept it as {}", file,
                             loaded.error().What(), *aside));
  return base::Ok();
}

base::Result<Scene> SceneStore::Save(const Scene& scene) {
  Scene s = scene;
  if (s.ID.empty()) s.ID = NewID();
  if (!validID(s.ID)) return base::Fail(badID());
  s.Normalize();
  s.Updated = base::UnixSeconds(clock_.Now());
  const std::string bytes = EncodeSceneFile(s);
  std::vector<std::string> logs;
  std::unique_lock lock(mu_);
  auto st = keepUnusable(s.ID, logs);
  if (st) st = base::SaveState(path(s.ID), bytes, kMaxSceneFile, "the scene", 0644);
  lock.unlock();
  flushLogs(logs);
  if (!st) return base::Fail(st.error());
  return s;
}

base::Status SceneStore::Delete(std::string_view id) {
  if (!validID(id)) return base::Fail(badID());
  std::lock_guard lock(mu_);
  const std::string file = path(id);
  if (::unlink(file.c_str()) != 0) return base::Fail(base::ErrnoError("remove " + file, errno));
  return base::Ok();
}

}  // namespace vantorel::display
