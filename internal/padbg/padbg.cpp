/*
 * Manages the pad's two background files on its USB drive: reporting what each one holds,
 * converting any picture to the pad's indexed LVGL format, writing it, and putting back the pad's
 * original. Read stats the kept copy and parses each drive file's header; Convert decodes,
 * resizes, quantises and encodes, then decodes its own output again so the preview PNG shows what
 * the pad will show. Apply saves the drive's current file to the backup folder only when no copy
 * is there yet, then hands the new bytes to the caller's Writer; Restore writes the kept copy back
 * through that Writer. Both run under one process-wide mutex, and drive reads stop at a size cap.
 */
#include "padbg/padbg.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "base/file.h"
#include "base/text.h"
#include "gfx/image_decode.h"
#include "gfx/lvgl_image.h"
#include "gfx/quantize.h"

namespace vantorel::padbg {

namespace {

using base::Fail;

// The pad's files are at most 2047 × 2047 at 8 bits; anything bigger on the drive is not one.
constexpr size_t kMaxFile = 16u << 20;

// Apply and Restore run one at a time, so only the pad's file from before the first change
// can become the kept copy.
std::mutex& applyMu() {
  static std::mutex m;
  return m;
}

// Only the names listed by Backgrounds are accepted, so no other file under app_icons can be read
// or written through these functions.
bool known(const std::string& name) {
  for (const auto& b : Backgrounds()) {
    if (b.name == name) return true;
  }
  return false;
}

// Reads go through the filesystem at root/app_icons/name; writes go through the Writer with the
// same relative path.
std::string drivePath(const std::string& root, const std::string& name) {
  return (std::filesystem::path(root) / "app_icons" / name).string();
}

std::string backupPath(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).string();
}

// The name is checked before the drive, so an unknown name is reported even when no drive was
// found.
base::Status checks(const std::string& root, const std::string& name) {
  if (!known(name)) return Fail(base::Quote(name) + " is not a background file");
  if (root.empty()) return Fail("the pad's USB drive was not found");
  return base::Ok();
}

// The Writer's bool is not used; only its error comes back to the caller.
base::Status writeTo(const Writer& writer, const std::string& name, std::string_view data) {
  auto r = writer("app_icons/" + name, data);
  if (!r) return Fail(r.error());
  return base::Ok();
}

}  // namespace

const std::vector<Background>& Backgrounds() {
  static const std::vector<Background> b = {{"bg_dark.bin", "dark"}, {"bg_bright.bin", "bright"}};
  return b;
}

base::json::Value Info::ToJSON() const {
  base::json::RecordBuilder r;
  r.Add("name", Name)
      .Add("theme", Theme)
      .Add("exists", Exists)
      .Add("w", W)
      .Add("h", H)
      .Add("bits", Bits)
      .Add("backup", Backup)
      .Text("error", Error);
  return r.Done();
}

// One Info per known background, always in Backgrounds order. A file that is missing or over the
// cap leaves Exists false; an unreadable header sets Error; a header with other than 4 or 8 bits
// keeps the 480 × 320 × 4 defaults without an error.
std::vector<Info> Read(const std::string& driveRoot, const std::string& backupDir) {
  std::vector<Info> out;
  for (const auto& b : Backgrounds()) {
    Info i;
    i.Name = b.name;
    i.Theme = b.theme;
    struct stat st;
    // Any file at the backup path counts as a kept copy; its content is not checked.
    i.Backup = ::stat(backupPath(backupDir, b.name).c_str(), &st) == 0;
    if (!driveRoot.empty()) {
      if (auto bytes = base::ReadFile(drivePath(driveRoot, b.name), kMaxFile)) {
        i.Exists = true;
        auto h = gfx::ParseLVGLHeader(*bytes);
        if (!h) {
          i.Error = h.error().What();
        } else if (h->bpp == 4 || h->bpp == 8) {
          i.W = h->width;
          i.H = h->height;
          i.Bits = h->bpp;
        }
      }
    }
    out.push_back(std::move(i));
  }
  return out;
}

// Scales by one factor for both axes: the smaller of the two ratios for contain, the larger for
// cover. For 800 × 600 into 480 × 320, cover takes 0.6, giving 480 × 360 with 20 rows cropped at
// top and bottom; contain takes 0.533, giving about 427 × 320 with bars of about 27 columns on
// each side. An empty picture or a non-positive size returns the new image untouched.
gfx::Image Resize(const gfx::Image& pic, int w, int h, std::string_view fit) {
  gfx::Image out(w, h);
  if (pic.Empty() || w <= 0 || h <= 0) return out;
  const double sw = pic.w, sh = pic.h;
  const double sx = w / sw, sy = h / sh;
  const bool contain = fit == "contain";
  const double s = contain ? std::min(sx, sy) : std::max(sx, sy);
  if (contain) {
    uint64_t sum[3] = {0, 0, 0};
    uint64_t n = 0;
    // The bar colour is the plain average of the top and bottom rows, alpha ignored; the sums are
    // 64-bit so wide pictures cannot overflow.
    for (int y : {0, pic.h - 1}) {
      for (int x = 0; x < pic.w; ++x) {
        const uint8_t* p = pic.At(x, y);
        for (int k = 0; k < 3; ++k) sum[k] += p[k];
        ++n;
      }
      if (pic.h == 1) break;
    }
    // The top and bottom rows together (one row when the picture has only one).
    uint8_t bar[3];
    for (int k = 0; k < 3; ++k) bar[k] = uint8_t(sum[k] / n);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint8_t* d = out.At(x, y);
        d[0] = bar[0];
        d[1] = bar[1];
        d[2] = bar[2];
        d[3] = 255;
      }
    }
  }
  // Offsets centre the scaled picture; they go negative for cover, which is what crops it at the
  // centre.
  const double ox = (w - s * sw) * 0.5, oy = (h - s * sh) * 0.5;
  // Box size for shrinking: at a scale of 1/3, each result pixel averages a 3 × 3 block; when
  // enlarging or shrinking by less than half, k is 1 and each result pixel takes the one source
  // pixel under its centre.
  const int k = std::max(1, int(std::trunc(1 / s)));
  for (int y = 0; y < h; ++y) {
    const double fy = (y + 0.5 - oy) / s;
    // Result pixels outside the scaled picture are left as they are, which with contain is the bar
    // colour.
    if (fy < 0 || fy >= sh) continue;
    const int y0 = int(std::trunc(fy)) - k / 2;
    for (int x = 0; x < w; ++x) {
      const double fx = (x + 0.5 - ox) / s;
      if (fx < 0 || fx >= sw) continue;
      const int x0 = int(std::trunc(fx)) - k / 2;
      double r = 0, g = 0, b = 0;
      for (int yy = y0; yy < y0 + k; ++yy) {
        // Clamping at the edges repeats the edge pixels, so boxes there still average k × k
        // samples.
        const int cy = std::clamp(yy, 0, pic.h - 1);
        for (int xx = x0; xx < x0 + k; ++xx) {
          const uint8_t* p = pic.At(std::clamp(xx, 0, pic.w - 1), cy);
          // Colours are weighted by alpha and divided by the full box count, so transparent pixels
          // come out black and the result is always opaque.
          const double a = p[3] / 255.0;
          r += p[0] * a;
          g += p[1] * a;
          b += p[2] * a;
        }
      }
      const double n = double(k) * k;
      uint8_t* d = out.At(x, y);
      d[0] = uint8_t(r / n);
      d[1] = uint8_t(g / n);
      d[2] = uint8_t(b / n);
      d[3] = 255;
    }
  }
  return out;
}

// Decoding comes first, so a bad picture is reported before a bad size; any bit depth other than 4
// or 8 becomes 4.
base::Result<Converted> Convert(std::string_view picture, int w, int h, int bits,
                                std::string_view fit, bool dither) {
  // The declared size is checked against the decoder's pixel cap before any pixel is read.
  auto img = gfx::DecodeImage(picture);
  if (!img) return Fail("can't read that picture (PNG, JPEG or GIF): " + img.error().What());
  if (bits != 4 && bits != 8) bits = 4;
  if (w < 1 || h < 1 || w > 2047 || h > 2047) return Fail("bad background size");
  // The picture is reduced to 16 or 256 colours so it fits the indexed format.
  gfx::Image q = gfx::Quantize(Resize(*img, w, h, fit), 1 << bits, dither);
  auto lvgl = gfx::EncodeLVGL(q, bits);
  if (!lvgl) return Fail(lvgl.error());
  // The encoded bytes are decoded again and the preview is made from that, so it shows exactly
  // what the pad will show rather than the quantised image.
  auto back = gfx::DecodeLVGL(*lvgl);
  if (!back) return Fail(back.error());
  auto png = gfx::EncodePNGColors(*back, 1 << bits);
  if (!png) return Fail(png.error());
  return Converted{std::move(*lvgl), std::move(*png)};
}

// The kept copy is made only while the backup path is absent, so repeated Applies keep the first
// original. A pad file that is not there is skipped and the write goes ahead; any other read
// failure refuses the write. The copy is written before the Writer is called.
base::Status Apply(const std::string& driveRoot, const std::string& backupDir,
                   const std::string& name, std::string_view data, const Writer& writer) {
  if (auto st = checks(driveRoot, name); !st) return st;
  std::lock_guard lk(applyMu());
  std::string keep = backupPath(backupDir, name);
  struct stat st;
  if (::stat(keep.c_str(), &st) != 0 && errno == ENOENT) {
    auto pad = base::ReadFile(drivePath(driveRoot, name), kMaxFile);
    if (pad) {
      if (auto mk = base::MakeDirs(backupDir, 0755); !mk) return mk;
      auto w = base::WriteFileAtomic(keep, *pad, 0644);
      if (!w) return Fail("couldn't keep the pad's original background: " + w.error().What());
    } else if (!pad.error().Is(base::ErrorKind::NotFound)) {
      // Writing now would lose the pad's own picture for good.
      return Fail("couldn't keep the pad's original background: " + pad.error().What());
    }
  }
  return writeTo(writer, name, data);
}

// Any failure to read the kept copy gives the same message; the copy stays in place, so a later
// Apply still keeps it and does not copy over it.
base::Status Restore(const std::string& driveRoot, const std::string& backupDir,
                     const std::string& name, const Writer& writer) {
  if (auto st = checks(driveRoot, name); !st) return st;
  std::lock_guard lk(applyMu());
  auto kept = base::ReadFile(backupPath(backupDir, name), kMaxFile);
  if (!kept) {
    return Fail("Studio has no original of this background (it was never changed from Studio)");
  }
  return writeTo(writer, name, *kept);
}

// Always encodes with up to 256 colours, whether the pad's file uses 4 or 8 bits.
base::Result<std::string> Current(const std::string& driveRoot, const std::string& name) {
  if (!known(name) || driveRoot.empty()) return Fail("no such background");
  auto bytes = base::ReadFile(drivePath(driveRoot, name), kMaxFile);
  if (!bytes) return Fail(bytes.error());
  auto img = gfx::DecodeLVGL(*bytes);
  if (!img) return Fail(img.error());
  return gfx::EncodePNGColors(*img, 256);
}

}  // namespace vantorel::padbg
