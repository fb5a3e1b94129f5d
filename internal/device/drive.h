// The pad's USB mass-storage drive: finding it among the mounted drives, and verified writes,
// listings, deletions and free space under its root. Paths given by callers are relative to the
// root with "/" between folders, and never reach outside it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/sha256.h"

namespace vantorel::base::json {
class Value;
}

namespace vantorel::device {

inline constexpr std::string_view kErrNoDrive = "the pad's USB drive was not found";

// Removable: the medium is marked removable (what the pad's drive reports); Fixed: any other
// block device; Other: everything without a block device (tmpfs, network, proc).
enum class DriveKind { Other, Removable, Fixed };

// One mounted file system whose size could be read.
struct Volume {
  std::string root;  // the mount point
  DriveKind kind = DriveKind::Other;
  uint64_t total = 0;  // bytes
};

// One drive examined by FindPadDrive.
struct DriveSeen {
  std::string root;
  std::string kind;  // "removable" or "fixed"
  uint64_t total = 0;
  bool appIcons = false;
  bool configs = false;
  bool bgFiles = false;
};
base::json::Value ToJSON(const DriveSeen& d);

struct PadMarks {
  bool appIcons = false;  // app_icons is a folder
  bool configs = false;   // configs is a folder
  bool bgFiles = false;   // app_icons/bg_dark.bin or app_icons/bg_bright.bin is a file
};

struct DiskSpace {
  uint64_t free = 0;  // available to this user
  uint64_t total = 0;
};

// --- platform (drive_linux.cpp) ---

// Where the mount table and sysfs are read; tests point both at fakes.
struct MountSources {
  std::string mounts = "/proc/self/mounts";
  std::string sys = "/sys";
};

// Mounted block-device file systems in mount-table order, each device once, with their total
// size; mounts whose size cannot be read are left out.
std::vector<Volume> ListVolumes(const MountSources& src = {});

// Free (for this user) and total bytes of the file system holding root.
base::Result<DiskSpace> diskSpace(const std::string& root);

// Creates or truncates the file (0644), writes all bytes and flushes them to the device. The
// path's links are already resolved (DrivePath), so a link in its last part is refused.
base::Status writeSync(const std::string& path, std::string_view data);

// Reads the file back from the device rather than from the page cache where the system allows;
// a link in the last part is refused.
base::Result<std::string> readSync(const std::string& path, size_t max_bytes);

// --- recognition ---

// Volumes a drive of the pad can be: removable, above 0 and below 8,096,000 bytes.
inline constexpr uint64_t kPadDriveMax = 8'096'000;

// The pad's drive as its own files mark it: the removable small drive holding configs/<id> as a
// file, else the only one holding a configs folder; empty when none or several.
std::string FindDrive(std::string_view id, const std::vector<Volume>& vols);
std::vector<DriveSeen> candidateDrives(const std::vector<Volume>& vols);
PadMarks looksLikePad(const std::string& root);

struct PadDriveSearch {
  std::string root;  // empty when no single drive looks like the pad's
  std::vector<DriveSeen> seen;
};
// The drive that looks like the pad's by its folders (background files beat bare folders).
PadDriveSearch FindPadDrive(const std::vector<Volume>& vols);
PadDriveSearch FindPadDrive(const MountSources& src = {});

// The Manager's lookup: the fixed drive (the `drive` setting or --drive) when given, used as it
// is; else FindDrive(id); else FindPadDrive's root. The mount table is read only when needed.
std::string findDrive(std::string_view fixed, std::string_view id, const MountSources& src = {});
std::string findDrive(std::string_view fixed, std::string_view id, const std::vector<Volume>& vols);

// --- paths and files under a root ---

// The full path of a caller's relative path under root, with every symbolic link followed.
// Refuses absolute paths, "..", NUL bytes and any link whose target, existing or not, leads out
// of root. An empty path names the root itself only when allow_root is set (listings).
base::Result<std::string> DrivePath(std::string_view root, std::string_view path,
                                    bool allow_root = false);

// The key of the written-files cache: root, "|" and the path as the caller gave it, lower-cased.
std::string CacheKey(std::string_view root, std::string_view path);

using Digest = base::Sha256Digest;
using base::Sha256;

// Writes without the skip and the cache, for a root the caller found itself (pad backgrounds
// before the link knows the drive). Up to 3 verified tries, 150 ms apart.
base::Status WriteFileTo(std::string_view root, std::string_view path, std::string_view data,
                         base::Clock& clock = base::SystemClock(), const base::Context& ctx = {});

// The drive operations of the pad link, given the current root (Info().drive) on every call.
// Holds the cache of files verified on the drive, which lives as long as this object.
class PadDrive {
 public:
  // line receives ("tx", "file <path> (<n> bytes)") after every verified write.
  using LineFn = std::function<void(const std::string& dir, const std::string& text)>;

  explicit PadDrive(base::Clock& clock = base::SystemClock(), base::Context ctx = {},
                    LineFn line = {});

  // True when the file was written; false (no error) when it already held these bytes.
  base::Result<bool> WriteFile(std::string_view root, std::string_view path, std::string_view data);
  // Files (not folders) directly in the folder, by name, with their sizes; a missing folder is
  // an empty map.
  base::Result<std::map<std::string, uint64_t>> DriveFiles(std::string_view root,
                                                           std::string_view folder);
  // Forgets the cached digest first, so a later write of the same bytes writes again.
  base::Status DeleteFile(std::string_view root, std::string_view path);
  base::Result<DiskSpace> DriveSpace(std::string_view root);

 private:
  base::Clock& clock_;
  base::Context ctx_;
  LineFn line_;
  std::mutex mu_;  // guards hashes_
  std::unordered_map<std::string, Digest> hashes_;
};

}  // namespace vantorel::device
