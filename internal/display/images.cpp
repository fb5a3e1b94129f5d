#include "display/images.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/file.h"
#include "base/json.h"
#include "base/text.h"
#include "display/scene.h"
#include "gfx/image_decode.h"
#include "gfx/lvgl_image.h"

namespace vantorel::display {

namespace fs = std::filesystem;

namespace {

// Enough for the header of every PNG we write; other files fall back to a whole read.
constexpr size_t kHeaderPrefix = 64 * 1024;
constexpr size_t kMaxFileRead = size_t(256) << 20;
constexpr size_t kStemMax = 40;

bool endsWithPNG(std::string_view name) {
  return name.size() >= 4 && base::EqualFoldASCII(name.substr(name.size() - 4), ".png");
}

// One file of the folder: no way out of it, and only pictures.
bool plainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  return endsWithPNG(name);
}

base::Error badName() { return base::Error("bad name", base::ErrorKind::Invalid); }

base::Error tooLarge() {
  return base::Error(fmt::format("picture is larger than {} pixels", kMaxPictureSide),
                     base::ErrorKind::TooLarge);
}

base::Error unreadable(const base::Error& cause) {
  return base::Error("not a picture I can read (PNG, JPEG or GIF): " + cause.What(),
                     base::ErrorKind::Invalid);
}

// --- PNG in full colour: uploads are stored without losing colours ---

void put32(std::string& out, uint32_t v) {
  out.push_back(char(v >> 24));
  out.push_back(char(v >> 16));
  out.push_back(char(v >> 8));
  out.push_back(char(v));
}

void chunk(std::string& out, const char* type, std::string_view data) {
  put32(out, uint32_t(data.size()));
  const size_t start = out.size();
  out.append(type, 4);
  out.append(data);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data() + start), uInt(out.size() - start));
  put32(out, uint32_t(crc));
}

uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return uint8_t(a);
  if (pb <= pc) return uint8_t(b);
  return uint8_t(c);
}

// The PNG filter's prediction from the left, upper and upper-left bytes.
int predict(uint8_t type, int a, int b, int c) {
  if (type == 1) return a;
  if (type == 2) return b;
  if (type == 3) return (a + b) / 2;
  if (type == 4) return paeth(a, b, c);
  return 0;
}

// Feeds bytes to deflate, growing out as the compressed data needs room.
bool deflateInto(z_stream& z, std::string& out, const uint8_t* data, size_t n, int flush) {
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = uInt(n);
  for (;;) {
    if (out.size() - z.total_out < 64 * 1024) out.resize(z.total_out + 256 * 1024);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + z.total_out);
    z.avail_out = uInt(out.size() - z.total_out);
    const int rc = deflate(&z, flush);
    if (rc == Z_STREAM_END) return true;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
    if (z.avail_in == 0 && flush != Z_FINISH) return true;
  }
}

// The image data: each row with the filter whose output has the smallest sum of absolute
// values, compressed as it is made, so no uncompressed copy of the picture is held.
base::Result<std::string> compressedRows(const gfx::Image& img, int bpp, int level) {
  const size_t stride = size_t(img.w) * size_t(bpp);
  std::vector<uint8_t> prev(stride, 0), cur(stride), cand(stride), best(stride);
  z_stream z{};
  if (deflateInit(&z, level) != Z_OK) return base::Fail("png: deflate failed");
  std::string idat;
  bool ok = true;
  for (int y = 0; y < img.h && ok; ++y) {
    const uint8_t* src = img.At(0, y);
    for (int x = 0; x < img.w; ++x) {
      for (int c = 0; c < bpp; ++c) cur[size_t(x) * bpp + c] = src[x * 4 + c];
    }
    uint64_t bestSum = UINT64_MAX;
    uint8_t bestType = 0;
    for (uint8_t type = 0; type <= 4; ++type) {
      uint64_t sum = 0;
      for (size_t i = 0; i < stride; ++i) {
        const int a = i >= size_t(bpp) ? cur[i - bpp] : 0;
        const int b = prev[i];
        const int c = i >= size_t(bpp) ? prev[i - bpp] : 0;
        cand[i] = uint8_t(cur[i] - predict(type, a, b, c));
        sum += uint64_t(std::abs(int(int8_t(cand[i]))));
      }
      if (sum < bestSum) {
        bestSum = sum;
        bestType = type;
        best.swap(cand);
      }
    }
    ok = deflateInto(z, idat, &bestType, 1, Z_NO_FLUSH) &&
         deflateInto(z, idat, best.data(), best.size(), Z_NO_FLUSH);
    prev.swap(cur);
  }
  ok = ok && deflateInto(z, idat, nullptr, 0, Z_FINISH);
  idat.resize(z.total_out);
  deflateEnd(&z);
  if (!ok) return base::Fail("png: deflate failed");
  return idat;
}

}  // namespace

base::Result<std::string> encodeFullPNG(const gfx::Image& img, int level) {
  if (img.Empty()) return base::Fail("png: picture has no pixels");
  bool opaque = true;
  for (size_t i = 3; i < img.pix.size() && opaque; i += 4) opaque = img.pix[i] == 255;
  auto idat = compressedRows(img, opaque ? 3 : 4, level);
  if (!idat) return base::Fail(idat.error());

  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put32(ihdr, uint32_t(img.w));
  put32(ihdr, uint32_t(img.h));
  ihdr.push_back(8);                  // bit depth
  ihdr.push_back(opaque ? 2 : 6);     // RGB or RGBA
  ihdr.append(std::string(3, '\0'));  // deflate, adaptive filters, no interlace
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", *idat);
  chunk(out, "IEND", "");
  return out;
}

namespace {

// Width and height from the header, reading no more of the file than needed.
std::pair<int64_t, int64_t> headerSize(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return {0, 0};
  std::string head(kHeaderPrefix, '\0');
  size_t got = 0;
  while (got < head.size()) {
    ssize_t r = ::read(fd, head.data() + got, head.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += size_t(r);
  }
  ::close(fd);
  head.resize(got);
  auto size = gfx::ImageHeader(head);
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

base::json::Value ImageInfoToJSON(const ImageInfo& info) {
  return base::json::Record(
      {{"name", info.Name}, {"w", info.W}, {"h", info.H}, {"size", info.Size}});
}

KeptSize LibraryKeeps(int w, int h) {
  if (w <= 0 || h <= 0) return {w, h};
  // Twice the screen is what any fit of a cell can show; more only costs upload time (a photo of
  // 4000 × 3000 takes seconds to encode) and the pad's drive.
  const double cover =
      std::max(2.0 * double(kScreenW) / double(w), 2.0 * double(kScreenH) / double(h));
  const double scale = std::min({1.0, cover, 1920.0 / double(std::max(w, h))});
  if (scale >= 1.0) return {w, h};
  return {std::max(1, int(std::lround(w * scale))), std::max(1, int(std::lround(h * scale)))};
}

ImageLib::ImageLib(std::string dir) : dir_(std::move(dir)) {}

base::Result<ImageInfo> ImageLib::Add(std::string_view name, std::string_view bytes) {
  // The declared size is checked before any pixel is decoded.
  auto header = gfx::ImageHeader(bytes);
  if (!header) return base::Fail(unreadable(header.error()));
  if (header->w > kMaxPictureSide || header->h > kMaxPictureSide) return base::Fail(tooLarge());
  gfx::DecodeLimits limits;
  limits.max_side = kMaxPictureSide;
  limits.max_pixels = size_t(kMaxPictureSide) * size_t(kMaxPictureSide);
  const KeptSize kept = LibraryKeeps(header->w, header->h);
  limits.out_w = kept.W;
  limits.out_h = kept.H;
  auto pic = gfx::DecodeImage(bytes, limits);
  if (!pic) {
    if (pic.error().Is(base::ErrorKind::TooLarge)) return base::Fail(tooLarge());
    return base::Fail(unreadable(pic.error()));
  }
  if (pic->w > kMaxPictureSide || pic->h > kMaxPictureSide) return base::Fail(tooLarge());
  auto png = encodeFullPNG(*pic, Z_DEFAULT_COMPRESSION);
  if (!png) return base::Fail(png.error());

  const std::string stem = SafeBase(name);
  ImageInfo info;
  info.W = pic->w;
  info.H = pic->h;
  info.Size = int64_t(png->size());
  // The name is chosen and written under the lock, so two uploads never take the same file.
  std::lock_guard lock(mu_);
  info.Name = stem + ".png";
  for (int n = 2; exists(dir_ + "/" + info.Name); ++n) {
    info.Name = fmt::format("{}-{}.png", stem, n);
  }
  if (auto st = base::WriteFileAtomic(dir_ + "/" + info.Name, *png, 0644); !st) {
    return base::Fail(st.error());
  }
  return info;
}

base::Status ImageLib::Delete(std::string_view name) {
  if (!plainName(name)) return base::Fail(badName());
  const std::string path = dir_ + "/" + std::string(name);
  std::lock_guard lock(mu_);
  if (::unlink(path.c_str()) != 0) return base::Fail(base::ErrnoError("remove " + path, errno));
  return base::Ok();
}

std::string ImageLib::Path(std::string_view name) {
  if (!plainName(name)) return "";
  std::string path = dir_ + "/" + std::string(name);
  std::lock_guard lock(mu_);
  // A link could hand out any file of the system; only the library's own files are served.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  return path;
}

std::vector<ImageInfo> ImageLib::List() {
  std::vector<ImageInfo> out;
  std::lock_guard lock(mu_);
  std::error_code ec;
  fs::directory_iterator it(dir_, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& e = *it;
    const std::string name = e.path().filename().string();
    if (!endsWithPNG(name)) continue;
    // Regular files only: links (which may lead anywhere), folders and devices are left out.
    struct stat st;
    if (::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    ImageInfo info;
    info.Name = name;
    std::tie(info.W, info.H) = headerSize(e.path().string());
    info.Size = int64_t(st.st_size);
    out.push_back(std::move(info));
  }
  std::sort(out.begin(), out.end(),
            [](const ImageInfo& a, const ImageInfo& b) { return a.Name < b.Name; });
  return out;
}

std::string SafeBase(std::string_view name) {
  const size_t sep = name.find_last_of("/\\");
  std::string_view base = sep == std::string_view::npos ? name : name.substr(sep + 1);
  if (const size_t dot = base.rfind('.'); dot != std::string_view::npos) base = base.substr(0, dot);
  std::string out;
  for (char c : base) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
    } else if (c == ' ' || c == '-' || c == '.' || c == '_') {
      out.push_back('-');
    }
  }
  const size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) return "image";
  out = out.substr(first, out.find_last_not_of('-') - first + 1);
  if (out.size() > kStemMax) out.resize(kStemMax);
  return out;
}

gfx::Image Fit(const gfx::Image& pic, int w, int h, std::string_view mode) {
  w = std::max(w, 1);
  h = std::max(h, 1);
  const int64_t sw = std::max(pic.w, 0), sh = std::max(pic.h, 0);
  if (mode == "cover") {
    gfx::CropRect crop{0, 0, int(sw), int(sh)};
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
  int64_t fh = int64_t(w) * sh / std::max<int64_t>(sw, 1);
  if (fh > h) {
    fh = h;
    fw = int64_t(h) * sw / std::max<int64_t>(sh, 1);
  }
  fw = std::max<int64_t>(fw, 1);
  fh = std::max<int64_t>(fh, 1);
  gfx::Image scaled = gfx::Resize(pic, whole, int(fw), int(fh));
  if (fw == w && fh == h) return scaled;
  gfx::Image out(w, h);
  const int ox = int((w - fw) / 2), oy = int((h - fh) / 2);
  for (int y = 0; y < scaled.h; ++y) {
    std::memcpy(out.At(ox, oy + y), scaled.At(0, y), size_t(scaled.w) * 4);
  }
  return out;
}

}  // namespace vantorel::display
