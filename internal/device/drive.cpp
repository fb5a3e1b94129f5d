#include "device/drive.h"

#include <fmt/core.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/file.h"
#include "base/json.h"
#include "base/text.h"

namespace vantorel::device {
namespace fs = std::filesystem;

using base::Fail;

namespace {

constexpr uint64_t kRemovableCandidateMax = 68'719'476'736;  // 64 GiB
constexpr uint64_t kFixedCandidateMax = 536'870'912;         // 512 MiB
constexpr int kWriteTries = 3;
constexpr auto kRetryGap = std::chrono::milliseconds(150);

std::string join(std::string_view root, std::string_view rel) {
  std::string out(root);
  if (rel.empty()) return out;
  if (out.empty() || out.back() != '/') out += '/';
  out += rel;
  return out;
}

bool isFile(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !fs::is_directory(path, ec);
}

// The pad's id comes over the serial link; only a plain file name may form a path.
bool plainName(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

base::Error noDrive() { return base::Error(std::string(kErrNoDrive), base::ErrorKind::NotFound); }

base::Status makeParent(const std::string& full) {
  const std::string dir = fs::path(full).parent_path().string();
  if (dir.empty()) return base::Ok();
  return base::MakeDirs(dir, 0755);
}

// One write and read-back; the error names what failed.
base::Status writeVerified(const std::string& full, std::string_view data, const Digest& want,
                           const std::string& mismatch) {
  if (auto st = writeSync(full, data); !st) return st;
  auto back = readSync(full, data.size() + 1);
  if (!back || Sha256(*back) != want) return Fail(mismatch);
  return base::Ok();
}

}  // namespace

base::json::Value ToJSON(const DriveSeen& d) {
  return base::json::Record({{"root", d.root},
                             {"kind", d.kind},
                             {"total", d.total},
                             {"appIcons", d.appIcons},
                             {"configs", d.configs},
                             {"bgFiles", d.bgFiles}});
}

bool dirExists(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::string FindDrive(std::string_view id, const std::vector<Volume>& vols) {
  const bool use_id = plainName(id);
  std::vector<std::string> noted;
  for (const Volume& v : vols) {
    if (v.kind != DriveKind::Removable || v.total == 0 || v.total >= kPadDriveMax) continue;
    if (use_id && isFile(join(v.root, "configs/" + std::string(id)))) return v.root;
    if (dirExists(join(v.root, "configs"))) noted.push_back(v.root);
  }
  return noted.size() == 1 ? noted[0] : std::string();
}

std::vector<DriveSeen> candidateDrives(const std::vector<Volume>& vols) {
  std::vector<DriveSeen> out;
  for (const Volume& v : vols) {
    if (v.total == 0) continue;
    if (v.kind == DriveKind::Removable && v.total < kRemovableCandidateMax) {
      out.push_back(DriveSeen{v.root, "removable", v.total});
    } else if (v.kind == DriveKind::Fixed && v.total < kFixedCandidateMax) {
      out.push_back(DriveSeen{v.root, "fixed", v.total});
    }
  }
  return out;
}

PadMarks looksLikePad(const std::string& root) {
  PadMarks m;
  m.appIcons = dirExists(join(root, "app_icons"));
  m.configs = dirExists(join(root, "configs"));
  m.bgFiles =
      isFile(join(root, "app_icons/bg_dark.bin")) || isFile(join(root, "app_icons/bg_bright.bin"));
  return m;
}

PadDriveSearch FindPadDrive(const std::vector<Volume>& vols) {
  PadDriveSearch out;
  out.seen = candidateDrives(vols);
  std::vector<std::string> strong, weak;
  for (DriveSeen& d : out.seen) {
    const PadMarks m = looksLikePad(d.root);
    d.appIcons = m.appIcons;
    d.configs = m.configs;
    d.bgFiles = m.bgFiles;
    if (m.bgFiles) {
      strong.push_back(d.root);
    } else if (m.appIcons || m.configs) {
      weak.push_back(d.root);
    }
  }
  if (strong.size() == 1) {
    out.root = strong[0];
  } else if (strong.empty() && weak.size() == 1) {
    out.root = weak[0];
  }
  return out;
}

PadDriveSearch FindPadDrive(const MountSources& src) { return FindPadDrive(ListVolumes(src)); }

std::string findDrive(std::string_view fixed, std::string_view id,
                      const std::vector<Volume>& vols) {
  if (!fixed.empty()) return std::string(fixed);
  if (std::string root = FindDrive(id, vols); !root.empty()) return root;
  return FindPadDrive(vols).root;
}

std::string findDrive(std::string_view fixed, std::string_view id, const MountSources& src) {
  if (!fixed.empty()) return std::string(fixed);
  return findDrive(fixed, id, ListVolumes(src));
}

base::Result<std::string> DrivePath(std::string_view root, std::string_view path, bool allow_root) {
  const std::string q = base::Quote(path);
  if (path.find('\0') != std::string_view::npos) {
    return Fail(fmt::format("path {} contains a NUL byte", q), base::ErrorKind::Invalid);
  }
  std::string p(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  if (!p.empty() && p[0] == '/') {
    return Fail(fmt::format("path {} is absolute; paths on the pad's drive are relative", q),
                base::ErrorKind::Invalid);
  }
  std::string rel;
  for (const std::string& part : base::Split(p, "/")) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      return Fail(fmt::format("path {} leaves the pad's drive", q), base::ErrorKind::Invalid);
    }
    if (!rel.empty()) rel += '/';
    rel += part;
  }
  if (rel.empty() && !allow_root) {
    return Fail(fmt::format("path {} names no file", q), base::ErrorKind::Invalid);
  }
  const std::string full = join(root, rel);
  // Symbolic links (possible under a --drive folder) must not lead out of the root.
  std::error_code ec;
  const fs::path croot = fs::weakly_canonical(fs::path(std::string(root)), ec);
  if (ec) return Fail(fmt::format("drive {}: {}", base::Quote(root), ec.message()));
  const fs::path cfull = fs::weakly_canonical(fs::path(full), ec);
  if (ec) return Fail(fmt::format("path {}: {}", q, ec.message()));
  const fs::path inside = cfull.lexically_relative(croot);
  if (inside.empty() || *inside.begin() == "..") {
    return Fail(fmt::format("path {} leads outside the pad's drive", q), base::ErrorKind::Invalid);
  }
  return full;
}

std::string CacheKey(std::string_view root, std::string_view path) {
  std::string k(root);
  k += '|';
  k += path;
  return base::ToLowerASCII(k);
}

base::Status WriteFileTo(std::string_view root, std::string_view path, std::string_view data,
                         base::Clock& clock, const base::Context& ctx) {
  if (root.empty()) return Fail(noDrive());
  auto full = DrivePath(root, path);
  if (!full) return Fail(full.error());
  if (auto st = makeParent(*full); !st) return st;
  const Digest want = Sha256(data);
  const std::string mismatch =
      fmt::format("the copy of {} on the pad didn't read back the same", path);
  base::Status last;
  for (int i = 0; i < kWriteTries; ++i) {
    last = writeVerified(*full, data, want, mismatch);
    if (last) return last;
    if (clock.Sleep(ctx, kRetryGap) == base::WaitResult::Cancelled) break;
  }
  return last;
}

PadDrive::PadDrive(base::Clock& clock, base::Context ctx, LineFn line)
    : clock_(clock), ctx_(std::move(ctx)), line_(std::move(line)) {}

base::Result<bool> PadDrive::WriteFile(std::string_view root, std::string_view path,
                                       std::string_view data) {
  if (root.empty()) return Fail(noDrive());
  auto full = DrivePath(root, path);
  if (!full) return Fail(full.error());
  const Digest want = Sha256(data);
  const std::string key = CacheKey(root, path);

  std::error_code ec;
  const auto st = fs::status(*full, ec);
  if (!ec && fs::is_regular_file(st) && fs::file_size(*full, ec) == data.size() && !ec) {
    {
      std::lock_guard lk(mu_);
      if (auto it = hashes_.find(key); it != hashes_.end() && it->second == want) return false;
    }
    if (auto back = readSync(*full, data.size() + 1); back && Sha256(*back) == want) {
      std::lock_guard lk(mu_);
      hashes_[key] = want;
      return false;
    }
  }

  if (auto st2 = makeParent(*full); !st2) return Fail(st2.error());
  const std::string mismatch = fmt::format("verify failed for {}", path);
  base::Status last;
  for (int i = 0; i < kWriteTries; ++i) {
    last = writeVerified(*full, data, want, mismatch);
    if (last) {
      {
        std::lock_guard lk(mu_);
        hashes_[key] = want;
      }
      if (line_) line_("tx", fmt::format("file {} ({} bytes)", path, data.size()));
      return true;
    }
    if (clock_.Sleep(ctx_, kRetryGap) == base::WaitResult::Cancelled) break;
  }
  return Fail(last.error());
}

base::Result<std::map<std::string, uint64_t>> PadDrive::DriveFiles(std::string_view root,
                                                                   std::string_view folder) {
  if (root.empty()) return Fail(noDrive());
  auto full = DrivePath(root, folder, true);
  if (!full) return Fail(full.error());
  std::map<std::string, uint64_t> out;
  std::error_code ec;
  fs::directory_iterator it(*full, ec);
  if (ec == std::errc::no_such_file_or_directory) return out;
  if (ec) return Fail(fmt::format("read folder {}: {}", *full, ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Fail(fmt::format("read folder {}: {}", *full, ec.message()));
    std::error_code e2;
    // Plain files only: a link's size says nothing about the picture, and may point elsewhere.
    if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
    const uint64_t size = it->file_size(e2);
    if (e2) continue;
    out[it->path().filename().string()] = size;
  }
  if (ec) return Fail(fmt::format("read folder {}: {}", *full, ec.message()));
  return out;
}

base::Status PadDrive::DeleteFile(std::string_view root, std::string_view path) {
  if (root.empty()) return Fail(noDrive());
  auto full = DrivePath(root, path);
  if (!full) return Fail(full.error());
  {
    std::lock_guard lk(mu_);
    hashes_.erase(CacheKey(root, path));
  }
  if (std::remove(full->c_str()) != 0) {
    const int err = errno;
    return Fail(fmt::format("remove {}: {}", *full, std::strerror(err)),
                err == ENOENT ? base::ErrorKind::NotFound : base::ErrorKind::Other);
  }
  return base::Ok();
}

base::Result<DiskSpace> PadDrive::DriveSpace(std::string_view root) {
  if (root.empty()) return Fail(noDrive());
  return diskSpace(std::string(root));
}

}  // namespace vantorel::device
