/*
 * Keeps uploaded pictures as PNG files in one folder and hands them out by plain file name. Add
 * reads the declared size from the header first, decodes straight to the size LibraryKeeps picks,
 * and re-encodes the result as PNG; under the mutex it then searches for the first free name built
 * from the stem and writes the file. Delete, Path and List take the same mutex around their access
 * to the folder. Caller names pass through plainName, and lstat keeps links and special files out.
 * Fit scales a decoded picture into a widget's box using one of three modes.
 */
#include "display/images.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "base/file.h"
#include "base/json.h"
#include "base/text.h"
#include "display/scene.h"
#include "gfx/image_decode.h"
#include "gfx/lvgl_image.h"
#include "gfx/png.h"

namespace vantorel::display {

namespace fs = std::filesystem;

namespace {

// Enough for the header of every PNG we write; other files fall back to a whole read.
constexpr size_t kHeaderPrefix = 64 * 1024;
// When the 64 KiB prefix cannot settle a header, the whole file is read instead, but only up to
// 256 MiB.
constexpr size_t kMaxFileRead = size_t(256) << 20;
// The longest stem SafeBase returns, counted in bytes before Add appends its "-n" and ".png".
constexpr size_t kStemMax = 40;

// The suffix test ignores letter case, so "A.PNG" counts as a picture name; a name shorter than
// the four suffix bytes never passes.
bool endsWithPNG(std::string_view name) {
  return name.size() >= 4 && base::EqualFoldASCII(name.substr(name.size() - 4), ".png");
}

// One file of the folder: no way out of it, and only pictures.
bool plainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The view is built with length 3, so its last character is the NUL byte; a name with an
  // embedded NUL is refused here.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  return endsWithPNG(name);
}

base::Error badName() { return base::Error("bad name", base::ErrorKind::Invalid); }

base::Error tooLarge() {
  return base::Error(fmt::format("picture is larger than {} pixels", kMaxPictureSide),
                     base::ErrorKind::TooLarge);
}

// Keeps the decoder's own message after a fixed prefix, and callers and tests match on that
// prefix.
base::Error unreadable(const base::Error& cause) {
  return base::Error("not a picture I can read (PNG, JPEG or GIF): " + cause.What(),
                     base::ErrorKind::Invalid);
}

// Width and height from the header, reading no more of the file than needed.
std::pair<int64_t, int64_t> headerSize(const std::string& path) {
  // O_NOFOLLOW refuses to open through a link; an open that fails reports the size 0 × 0, just as
  // an unreadable header does.
  auto opened = base::OpenRegular(path, O_RDONLY | O_NOFOLLOW);
  if (!opened) return {0, 0};
  const int fd = *opened;
  std::string head(kHeaderPrefix, '\0');
  size_t got = 0;
  // Reads until the buffer is full or the file ends. A signal interruption is retried, while any
  // other error stops with whatever was already read.
  while (got < head.size()) {
    ssize_t r = ::read(fd, head.data() + got, head.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += size_t(r);
  }
  ::close(fd);
  head.resize(got);
  auto size = gfx::ImageHeader(head);
  // The whole file is tried only when the prefix was completely filled, so a short file with no
  // readable header is not read a second time.
  if (!size && got == kHeaderPrefix) {
    if (auto whole = base::ReadFile(path, kMaxFileRead)) size = gfx::ImageHeader(*whole);
  }
  if (!size) return {0, 0};
  return {size->w, size->h};
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Keys are name, w, h and size, in that order.
base::json::Value ImageInfoToJSON(const ImageInfo& info) {
  return base::json::Record(
      {{"name", info.Name}, {"w", info.W}, {"h", info.H}, {"size", info.Size}});
}

KeptSize LibraryKeeps(int w, int h) {
  // Zero or negative sizes are returned unchanged.
  if (w <= 0 || h <= 0) return {w, h};
  // Twice the screen is what any fit of a cell can show; more only costs upload time (a photo of
  // 4000 × 3000 takes seconds to encode) and the pad's drive.
  const double cover =
      std::max(2.0 * double(kScreenW) / double(w), 2.0 * double(kScreenH) / double(h));
  // The scale is the smallest of three factors: 1 (never enlarge), the cover factor, and 1920 over
  // the long side. The tests expect 4000 × 700 to give 1920 × 336, with 1920/4000 = 0.48 being the
  // smallest factor.
  const double scale = std::min({1.0, cover, 1920.0 / double(std::max(w, h))});
  if (scale >= 1.0) return {w, h};
  // Rounds to the nearest pixel and never goes below 1, so 4000 × 10 at 0.48 keeps 1920 × 5 and
  // the thin side is not lost.
  return {std::max(1, int(std::lround(w * scale))), std::max(1, int(std::lround(h * scale)))};
}

ImageLib::ImageLib(std::string dir) : dir_(std::move(dir)) {}

base::Result<ImageInfo> ImageLib::Add(std::string_view name, std::string_view bytes) {
  // The declared size is checked before any pixel is decoded.
  auto header = gfx::ImageHeader(bytes);
  if (!header) return base::Fail(unreadable(header.error()));
  // Either side over 4000 refuses the upload, so a file that declares 100000 × 100000 fails on its
  // few header bytes alone.
  if (header->w > kMaxPictureSide || header->h > kMaxPictureSide) return base::Fail(tooLarge());
  gfx::DecodeLimits limits;
  limits.max_side = kMaxPictureSide;
  // The pixel cap is the side limit squared, which is 16,000,000 pixels.
  limits.max_pixels = size_t(kMaxPictureSide) * size_t(kMaxPictureSide);
  const KeptSize kept = LibraryKeeps(header->w, header->h);
  // The decoder is given the kept size as its output size, so the stored file and the returned W
  // and H are that size, not the upload's.
  limits.out_w = kept.W;
  limits.out_h = kept.H;
  auto pic = gfx::DecodeImage(bytes, limits);
  if (!pic) {
    // A TooLarge failure from the decoder and a decoded picture over the limit both give the same
    // message as the header check.
    if (pic.error().Is(base::ErrorKind::TooLarge)) return base::Fail(tooLarge());
    return base::Fail(unreadable(pic.error()));
  }
  if (pic->w > kMaxPictureSide || pic->h > kMaxPictureSide) return base::Fail(tooLarge());
  // Uploads are stored without losing colours.
  auto png = gfx::EncodePNGFull(*pic, gfx::PNGLevel::Default);
  if (!png) return base::Fail(png.error());

  // The stem is built outside the lock; only the name search and the write need it.
  const std::string stem = SafeBase(name);
  ImageInfo info;
  info.W = pic->w;
  info.H = pic->h;
  info.Size = int64_t(png->size());
  // The name is chosen and written under the lock, so two uploads never take the same file.
  std::lock_guard lock(mu_);
  info.Name = stem + ".png";
  // Numbering starts at 2, so a second "cat" upload becomes cat-2.png. Since exists uses lstat, a
  // dangling link or a folder also counts as taken and is never written through.
  for (int n = 2; exists(dir_ + "/" + info.Name); ++n) {
    info.Name = fmt::format("{}-{}.png", stem, n);
  }
  // When the write fails, its error is returned and no file is left behind; the next call searches
  // for a free name again.
  if (auto st = base::WriteFileAtomic(dir_ + "/" + info.Name, *png, 0644); !st) {
    return base::Fail(st.error());
  }
  return info;
}

base::Status ImageLib::Delete(std::string_view name) {
  // Names are checked before the lock is taken, and a name that fails gets "bad name" without the
  // folder being touched.
  if (!plainName(name)) return base::Fail(badName());
  const std::string path = dir_ + "/" + std::string(name);
  std::lock_guard lock(mu_);
  // A missing file reports the errno from unlink; the tests expect this to come out as NotFound.
  if (::unlink(path.c_str()) != 0) return base::Fail(base::ErrnoError("remove " + path, errno));
  return base::Ok();
}

std::string ImageLib::Path(std::string_view name) {
  if (!plainName(name)) return "";
  std::string path = dir_ + "/" + std::string(name);
  std::lock_guard lock(mu_);
  // A link could hand out any file of the system; only the library's own files are served.
  struct stat st;
  // lstat does not follow links, so a link, a folder or a named pipe fails S_ISREG.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  return path;
}

std::vector<ImageInfo> ImageLib::List() {
  std::vector<ImageInfo> out;
  std::lock_guard lock(mu_);
  std::error_code ec;
  fs::directory_iterator it(dir_, ec);
  // A missing or unreadable folder sets ec and yields an empty list; iteration also stops at the
  // first error while advancing.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& e = *it;
    const std::string name = e.path().filename().string();
    if (!endsWithPNG(name)) continue;
    // Regular files only: links (which may lead anywhere), folders and devices are left out.
    struct stat st;
    if (::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    ImageInfo info;
    info.Name = name;
    // A file whose header cannot be read is still listed, with a size of 0 × 0.
    std::tie(info.W, info.H) = headerSize(e.path().string());
    info.Size = int64_t(st.st_size);
    out.push_back(std::move(info));
  }
  // Plain byte comparison: "A.PNG" sorts before "a.png", and "cat-2.png" before "cat.png" because
  // '-' is below '.'.
  std::sort(out.begin(), out.end(),
            [](const ImageInfo& a, const ImageInfo& b) { return a.Name < b.Name; });
  return out;
}

std::string SafeBase(std::string_view name) {
  // Only the part after the last slash or backslash is kept, so both Windows and Unix paths lose
  // their folders.
  const size_t sep = name.find_last_of("/\\");
  std::string_view base = sep == std::string_view::npos ? name : name.substr(sep + 1);
  // Only the last extension is dropped: "logo.big.png" leaves "logo.big", and its inner dot later
  // becomes '-'.
  if (const size_t dot = base.rfind('.'); dot != std::string_view::npos) base = base.substr(0, dot);
  std::string out;
  // Bytes other than ASCII letters and digits are dropped, except space, '-', '.' and '_', which
  // each become '-'. So "My Photo (1)" becomes "My-Photo-1".
  for (char c : base) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
    } else if (c == ' ' || c == '-' || c == '.' || c == '_') {
      out.push_back('-');
    }
  }
  // Leading and trailing dashes are trimmed. A stem that is all dashes, or empty, becomes "image",
  // as with ".hidden", whose whole base counts as the extension.
  const size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) return "image";
  out = out.substr(first, out.find_last_not_of('-') - first + 1);
  // The 40-byte cut is applied after trimming.
  if (out.size() > kStemMax) out.resize(kStemMax);
  return out;
}

gfx::Image Fit(const gfx::Image& pic, int w, int h, std::string_view mode) {
  // Box sizes below 1 are raised to 1 and negative picture sides are read as 0, so none of the
  // divisions below has a zero divisor.
  w = std::max(w, 1);
  h = std::max(h, 1);
  const int64_t sw = std::max(pic.w, 0), sh = std::max(pic.h, 0);
  if (mode == "cover") {
    gfx::CropRect crop{0, 0, int(sw), int(sh)};
    // Compares aspect ratios by cross-multiplying in 64 bits; when the box is relatively narrower,
    // the crop keeps the full height and trims the width. For 200 × 100 into 64 × 64, 6400 <
    // 12800, so crop.w = 64·100/64 = 100 and crop.x = 50.
    if (int64_t(w) * sh < int64_t(h) * sw) {
      crop.w = int(int64_t(w) * sh / h);
      crop.x = int((sw - crop.w) / 2);
    } else {
      crop.h = int(int64_t(h) * sw / w);
      crop.y = int((sh - crop.h) / 2);
    }
    return gfx::Resize(pic, crop, w, h);
  }
  const gfx::CropRect whole{0, 0, int(sw), int(sh)};
  if (mode == "stretch") return gfx::Resize(pic, whole, w, h);
  int64_t fw = w;
  // Contain first fits the width and falls back to fitting the height when the result would be too
  // tall; 200 × 100 into 64 × 64 gives 64 × 32.
  int64_t fh = int64_t(w) * sh / std::max<int64_t>(sw, 1);
  if (fh > h) {
    fh = h;
    fw = int64_t(h) * sw / std::max<int64_t>(sh, 1);
  }
  // A 1 × 500 picture in a 7 × 9 box gives fw = 9·1/500 = 0, and it is raised to 1 here.
  fw = std::max<int64_t>(fw, 1);
  fh = std::max<int64_t>(fh, 1);
  gfx::Image scaled = gfx::Resize(pic, whole, int(fw), int(fh));
  // An exact fit needs no margin, so the scaled picture is returned as it is.
  if (fw == w && fh == h) return scaled;
  gfx::Image out(w, h);
  // Integer halving puts any odd leftover pixel on the right or at the bottom; the 64 × 32 case
  // starts at y 16.
  const int ox = int((w - fw) / 2), oy = int((h - fh) / 2);
  for (int y = 0; y < scaled.h; ++y) {
    // Copies 4 bytes per pixel, row by row; because fw ≤ w and fh ≤ h, every row stays inside out.
    std::memcpy(out.At(ox, oy + y), scaled.At(0, y), size_t(scaled.w) * 4);
  }
  return out;
}

}  // namespace vantorel::display
