/*
 * Finds the pad's drive among mounted volumes by kind, size and the pad's marker files, and
 * confines callers' paths to its root. Paths are walked one part at a time, following links the
 * way the kernel does, and any parent or final target outside the root is refused. Writes go
 * through writeSync, are read back with readSync, compared by SHA-256 and tried up to three times.
 * PadDrive also keeps a digest per CacheKey under mu_, so a file already known to hold the same
 * bytes is not written again, and DeleteFile drops that entry.
 */
#include "device/drive.h"

#include <fmt/core.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <system_error>

#include "base/file.h"
#include "base/json.h"
#include "base/text.h"

namespace vantorel::device {
namespace fs = std::filesystem;

using base::Fail;

namespace {

// Candidates must be strictly below these sizes, so a removable drive of exactly 64 GiB is not
// one.
constexpr uint64_t kRemovableCandidateMax = 68'719'476'736;  // 64 GiB
constexpr uint64_t kFixedCandidateMax = 536'870'912;         // 512 MiB
constexpr int kWriteTries = 3;
constexpr auto kRetryGap = std::chrono::milliseconds(150);

// An empty rel gives the root unchanged, and a slash is added only when missing:
// join("/media/pad/", "configs") gives "/media/pad/configs".
std::string join(std::string_view root, std::string_view rel) {
  std::string out(root);
  if (rel.empty()) return out;
  if (out.empty() || out.back() != '/') out += '/';
  out += rel;
  return out;
}

bool isFile(const std::string& path) {
  std::error_code ec;
  // The error_code overloads make a missing or unreadable path plain false instead of throwing.
  return fs::exists(path, ec) && !fs::is_directory(path, ec);
}

// The pad's id comes over the serial link; only a plain file name may form a path.
bool plainName(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  // The length 3 keeps the NUL inside the view; a view built from the literal alone would stop
  // before it.
  return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

base::Error noDrive() { return base::Error(std::string(kErrNoDrive), base::ErrorKind::NotFound); }

base::Status makeParent(const std::string& full) {
  const std::string dir = fs::path(full).parent_path().string();
  // A path with no folder part has nothing to create.
  if (dir.empty()) return base::Ok();
  return base::MakeDirs(dir, 0755);
}

// One write and read-back; the error names what failed.
base::Status writeVerified(const std::string& full, std::string_view data, const Digest& want,
                           const std::string& mismatch) {
  if (auto st = writeSync(full, data); !st) return st;
  // Reading one byte more than was written makes a longer file on the drive hash differently
  // instead of matching on a prefix.
  auto back = readSync(full, data.size() + 1);
  // A failed read-back and a wrong digest both end with the caller's mismatch text.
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

std::string FindDrive(std::string_view id, const std::vector<Volume>& vols) {
  // An id that is not a plain name turns off the id-file test, but configs folders are still
  // noted.
  const bool use_id = plainName(id);
  std::vector<std::string> noted;
  for (const Volume& v : vols) {
    // kPadDriveMax is exclusive: a volume of exactly 8,096,000 bytes is skipped.
    if (v.kind != DriveKind::Removable || v.total == 0 || v.total >= kPadDriveMax) continue;
    // The first volume in vols order holding the id file wins at once.
    if (use_id && isFile(join(v.root, "configs/" + std::string(id)))) return v.root;
    if (base::IsDir(join(v.root, "configs"))) noted.push_back(v.root);
  }
  // Several configs folders are as undecided as none.
  return noted.size() == 1 ? noted[0] : std::string();
}

std::vector<DriveSeen> candidateDrives(const std::vector<Volume>& vols) {
  std::vector<DriveSeen> out;
  for (const Volume& v : vols) {
    // Other-kind volumes never reach either branch; a 300 MiB fixed drive is kept and a 1 GiB one
    // is not.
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
  m.appIcons = base::IsDir(join(root, "app_icons"));
  m.configs = base::IsDir(join(root, "configs"));
  m.bgFiles =
      isFile(join(root, "app_icons/bg_dark.bin")) || isFile(join(root, "app_icons/bg_bright.bin"));
  return m;
}

PadDriveSearch FindPadDrive(const std::vector<Volume>& vols) {
  PadDriveSearch out;
  out.seen = candidateDrives(vols);
  std::vector<std::string> strong, weak;
  // Every candidate stays in seen with its marks, also when no root is chosen.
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
  // Background files are strong marks; bare folders count only when no drive has strong ones. Two
  // strong drives leave root empty even if one weak drive exists.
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
  // A given drive is used without any check that it exists.
  if (!fixed.empty()) return std::string(fixed);
  if (std::string root = FindDrive(id, vols); !root.empty()) return root;
  return FindPadDrive(vols).root;
}

std::string findDrive(std::string_view fixed, std::string_view id, const MountSources& src) {
  // Returning here avoids reading the mount table at all.
  if (!fixed.empty()) return std::string(fixed);
  return findDrive(fixed, id, ListVolumes(src));
}

namespace {

constexpr int kMaxLinks = 40;

bool within(const std::string& root, const std::string& p) {
  // Outside the "/" case the prefix must end at a slash, so "/media/pad2" is not within
  // "/media/pad".
  if (root == "/") return true;
  return p == root ||
         (p.size() > root.size() && p.compare(0, root.size(), root) == 0 && p[root.size()] == '/');
}

std::string parentOf(const std::string& p) {
  const size_t slash = p.rfind('/');
  // parentOf("/a/b") is "/a", parentOf("/a") is "/", and "/" stays "/".
  return slash == 0 || slash == std::string::npos ? "/" : p.substr(0, slash);
}

struct Resolved {
  std::string parent;  // the folder that holds the last part, its links followed
  std::string name;    // the last part as given; empty for the root itself
  std::string full;    // where the path leads, a link in the last part followed too
};

// Walks parts from cur (a path without links) the way the kernel resolves a path, following
// every link whether its target exists or not.
base::Result<std::string> walk(std::string cur, std::deque<std::string> parts, int& links,
                               const std::string& q) {
  while (!parts.empty()) {
    std::string part = std::move(parts.front());
    parts.pop_front();
    // Empty parts come from doubled slashes and from the leading slash of an absolute link target.
    if (part.empty() || part == ".") continue;
    // ".." applies to the already resolved cur, so it climbs from a link's target, not from the
    // link.
    if (part == "..") {
      cur = parentOf(cur);
      continue;
    }
    const std::string next = cur == "/" ? "/" + part : cur + "/" + part;
    struct stat st {};
    // A part that does not exist is taken as it is, so a dangling path keeps resolving lexically,
    // and later ".." parts can still lead out.
    if (::lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      cur = next;
      continue;
    }
    // links is shared by both walks of one path; a link to itself fails at the 41st step.
    if (++links > kMaxLinks) {
      return Fail(fmt::format("path {} has too many links", q), base::ErrorKind::Invalid);
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
    if (n < 0) return Fail(fmt::format("path {}: {}", q, std::strerror(errno)));
    // readlink does not add a NUL, so only its n bytes are kept.
    target.resize(size_t(n));
    // An absolute target restarts from "/"; a relative one resolves from the folder holding the
    // link.
    if (!target.empty() && target[0] == '/') cur = "/";
    std::vector<std::string> more = base::Split(target, "/");
    // The target's parts go in front of the remaining ones, so they are walked before the rest of
    // the path.
    parts.insert(parts.begin(), more.begin(), more.end());
  }
  return cur;
}

// The path under root with every link followed; refused when the folder holding the last part,
// or a link in the last part, leads out of the root. A dangling link counts by its target, so
// a write can never create a file outside.
base::Result<Resolved> resolveUnder(std::string_view root, const std::vector<std::string>& rel,
                                    const std::string& q) {
  std::error_code ec;
  // canonical needs an existing root; weakly_canonical resolves what exists and keeps the rest
  // lexically.
  fs::path croot = fs::canonical(fs::path(std::string(root)), ec);
  if (ec) {
    ec.clear();
    croot = fs::weakly_canonical(fs::path(std::string(root)), ec);
  }
  if (ec) return Fail(fmt::format("drive {}: {}", base::Quote(root), ec.message()));
  std::string top = croot.lexically_normal().string();
  // A trailing slash would break within's prefix test, so it is dropped for any top longer than
  // "/".
  if (top.size() > 1 && top.back() == '/') top.pop_back();
  const auto outside = [&] {
    return Fail(fmt::format("path {} leads outside the pad's drive", q), base::ErrorKind::Invalid);
  };
  Resolved out;
  if (rel.empty()) {
    out.parent = out.full = top;
    return out;
  }
  int links = 0;
  // The parent is resolved apart from the last part, so DeleteFile can remove a link entry itself
  // while writes use full.
  auto parent = walk(top, std::deque<std::string>(rel.begin(), rel.end() - 1), links, q);
  if (!parent) return Fail(parent.error());
  if (!within(top, *parent)) return outside();
  out.parent = *parent;
  out.name = rel.back();
  // The last part continues from the resolved parent with the same link count.
  auto full = walk(out.parent, {out.name}, links, q);
  if (!full) return Fail(full.error());
  if (!within(top, *full)) return outside();
  out.full = *full;
  return out;
}

// The caller's path checked and split into its parts.
base::Result<std::vector<std::string>> relParts(std::string_view path, bool allow_root,
                                                const std::string& q) {
  if (path.find('\0') != std::string_view::npos) {
    return Fail(fmt::format("path {} contains a NUL byte", q), base::ErrorKind::Invalid);
  }
  std::string p(path);
  for (char& c : p) {
    // Backslashes become separators, so "a\\b.bin" names a/b.bin and "..\\x" is caught as "..".
    if (c == '\\') c = '/';
  }
  if (!p.empty() && p[0] == '/') {
    return Fail(fmt::format("path {} is absolute; paths on the pad's drive are relative", q),
                base::ErrorKind::Invalid);
  }
  std::vector<std::string> rel;
  for (std::string& part : base::Split(p, "/")) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." is refused outright, even where it would stay inside, as in "customised/../x".
      return Fail(fmt::format("path {} leaves the pad's drive", q), base::ErrorKind::Invalid);
    }
    rel.push_back(std::move(part));
  }
  // "" and "./" both leave rel empty.
  if (rel.empty() && !allow_root) {
    return Fail(fmt::format("path {} names no file", q), base::ErrorKind::Invalid);
  }
  return rel;
}

base::Result<Resolved> resolvePath(std::string_view root, std::string_view path, bool allow_root) {
  const std::string q = base::Quote(path);
  auto rel = relParts(path, allow_root, q);
  if (!rel) return Fail(rel.error());
  return resolveUnder(root, *rel, q);
}

}  // namespace

base::Result<std::string> DrivePath(std::string_view root, std::string_view path, bool allow_root) {
  auto r = resolvePath(root, path, allow_root);
  if (!r) return Fail(r.error());
  return r->full;
}

std::string CacheKey(std::string_view root, std::string_view path) {
  std::string k(root);
  k += '|';
  k += path;
  // CacheKey("/media/PAD", "Customised/A.PNG") is "/media/pad|customised/a.png".
  return base::ToLowerASCII(k);
}

base::Status WriteFileTo(std::string_view root, std::string_view path, std::string_view data,
                         base::Clock& clock, const base::Context& ctx) {
  if (root.empty()) return Fail(noDrive());
  auto full = DrivePath(root, path);
  if (!full) return Fail(full.error());
  // Folders are made once, before the tries; a file in their way fails here.
  if (auto st = makeParent(*full); !st) return st;
  const Digest want = Sha256(data);
  const std::string mismatch =
      fmt::format("the copy of {} on the pad didn't read back the same", path);
  base::Status last;
  for (int i = 0; i < kWriteTries; ++i) {
    last = writeVerified(*full, data, want, mismatch);
    if (last) return last;
    // A cancelled sleep ends the tries early and returns the last failure.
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
  // The skip applies only to a regular file of the same size; any other file is written without
  // reading.
  if (!ec && fs::is_regular_file(st) && fs::file_size(*full, ec) == data.size() && !ec) {
    {
      std::lock_guard lk(mu_);
      // A cache hit answers without reading, so a same-size change made on the drive since is not
      // noticed.
      if (auto it = hashes_.find(key); it != hashes_.end() && it->second == want) return false;
    }
    // A cache miss reads the file back once and caches the digest when it matches, so a later call
    // answers from the cache.
    if (auto back = readSync(*full, data.size() + 1); back && Sha256(*back) == want) {
      std::lock_guard lk(mu_);
      hashes_[key] = want;
      return false;
    }
  }

  if (auto st2 = makeParent(*full); !st2) return Fail(st2.error());
  const std::string mismatch = fmt::format("verify failed for {}", path);
  base::Status last;
  // Each success records the digest and reports one tx line; failures are never cached.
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
  // allow_root lets an empty folder list the root itself.
  auto full = DrivePath(root, folder, true);
  if (!full) return Fail(full.error());
  std::map<std::string, uint64_t> out;
  std::error_code ec;
  fs::directory_iterator it(*full, ec);
  // A missing folder is not an error.
  if (ec == std::errc::no_such_file_or_directory) return out;
  if (ec) return Fail(fmt::format("read folder {}: {}", *full, ec.message()));
  // The error_code form of increment keeps a failure mid-listing from throwing; it is checked on
  // the next round and after the loop.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Fail(fmt::format("read folder {}: {}", *full, ec.message()));
    std::error_code e2;
    // Plain files only: a link's size says nothing about the picture, and may point elsewhere.
    if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
    const uint64_t size = it->file_size(e2);
    // An entry whose size cannot be read is left out.
    if (e2) continue;
    out[it->path().filename().string()] = size;
  }
  if (ec) return Fail(fmt::format("read folder {}: {}", *full, ec.message()));
  return out;
}

base::Status PadDrive::DeleteFile(std::string_view root, std::string_view path) {
  if (root.empty()) return Fail(noDrive());
  // resolvePath is used instead of DrivePath to get the parent and the name apart.
  auto r = resolvePath(root, path, false);
  if (!r) return Fail(r.error());
  {
    std::lock_guard lk(mu_);
    // The cache entry is dropped before the remove, so it is gone even when the remove fails.
    hashes_.erase(CacheKey(root, path));
  }
  // A link is removed itself, not the file it leads to.
  const std::string entry = r->parent + "/" + r->name;
  // Only the parent is resolved, so a link in the last part is removed itself.
  if (std::remove(entry.c_str()) != 0) {
    const int err = errno;
    return Fail(fmt::format("remove {}: {}", entry, std::strerror(err)),
                err == ENOENT ? base::ErrorKind::NotFound : base::ErrorKind::Other);
  }
  return base::Ok();
}

base::Result<DiskSpace> PadDrive::DriveSpace(std::string_view root) {
  if (root.empty()) return Fail(noDrive());
  // The root is passed to statvfs without any path check.
  return diskSpace(std::string(root));
}

}  // namespace vantorel::device
