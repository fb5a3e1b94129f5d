/*
 * Turns library pictures and album art into encoded files kept in one folder under names taken
 * from the SHA-256 of their bytes, and remembers which request produced which file. UserPicture
 * and CoverPicture build a key from every input that shapes the output, ask lookup, and only on a
 * miss decode, fit, put onto the background, encode per the current format and hand the bytes to
 * store. store gets a name from nameFor, whose place writes the file or confirms an identical one,
 * then records the key and saves the index through Flush, throttled by kSaveEvery. mu_ guards the
 * index, format, save bookkeeping and live table; saveMu_ keeps index writes apart.
 */
#include "display/picture_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "base/file.h"
#include "base/json.h"
#include "base/log.h"
#include "base/state_file.h"
#include "base/text.h"
#include "device/drive.h"
#include "display/images.h"
#include "display/picture_size.h"
#include "gfx/color.h"
#include "gfx/image_decode.h"
#include "gfx/lvgl_image.h"
#include "gfx/png.h"
#include "gfx/quantize.h"
#include "gfx/record.h"
#include "media/track.h"

namespace vantorel::display {

namespace json = base::json;

namespace {

// Only exactly "png" maps to ".png"; "jpg", "PNG" or anything else gives ".bin".
std::string extOf(std::string_view ext) { return ext == "png" ? ".png" : ".bin"; }

// Upper-case hex is refused so that each name has a single spelling; IsDriveName relies on this.
bool isHexLower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Caps each side at kMaxPictureSide and the pixel count at its square; the size_t product avoids
// int overflow.
gfx::DecodeLimits pictureLimits() {
  gfx::DecodeLimits l;
  l.max_side = kMaxPictureSide;
  l.max_pixels = size_t(kMaxPictureSide) * size_t(kMaxPictureSide);
  return l;
}

// Picture sides the renderer and encoders take.
int side(int64_t v) { return int(std::clamp<int64_t>(v, 1, 2047)); }

// The picture over an opaque background, alpha-blended.
gfx::Image onBackground(const gfx::Image& pic, std::string_view background) {
  // A background that does not parse falls back to RGB{}, which the tests expect to come out
  // black.
  const gfx::RGB c = gfx::Hex(background, gfx::RGB{});
  // colorOf turns the parsed channels into bytes, so bg[k] is the background's 0..255 value per
  // channel.
  const auto bg = colorOf(c.R, c.G, c.B);
  gfx::Image out(pic.w, pic.h);
  // Walks one RGBA pixel (4 bytes) at a time; the i + 3 bound stops before a trailing partial
  // pixel.
  for (size_t i = 0; i + 3 < pic.pix.size(); i += 4) {
    const int a = pic.pix[i + 3];
    for (int k = 0; k < 3; ++k) {
      // Straight-alpha blend; adding 127 before dividing by 255 rounds to nearest. For example, a
      // = 128, pixel 250 and background 0 give (32000 + 127) / 255 = 125.
      const int v = (pic.pix[i + k] * a + bg[k] * (255 - a) + 127) / 255;
      out.pix[i + k] = uint8_t(v);
    }
    // The result is fully opaque; a pixel with a = 0 becomes (bg·255 + 127) / 255, which is
    // exactly the background.
    out.pix[i + 3] = 255;
  }
  return out;
}

// True only for a regular file; a directory, a missing path or any stat error counts as absent.
bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Writes the bytes under a private name, then moves them into place, so readers never see a
// partial file.
base::Status writeComplete(const std::string& dir, const std::string& name,
                           std::string_view bytes) {
  // The temporary file sits in the same folder, so the rename stays on one filesystem, and its
  // leading dot keeps it apart from drive names. mkostemp fills in the X's and creates the file
  // exclusively.
  std::string tmpl = dir + "/." + name + ".XXXXXX";
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return base::Fail("write " + name + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried, and short writes loop until every byte is out.
    if (w < 0 && errno == EINTR) continue;
    // A zero or negative return ends the attempt: the temporary file is removed and the error
    // reported.
    if (w <= 0) {
      // errno is captured before close and unlink can change it.
      const std::string why = std::strerror(errno);
      ::close(fd);
      ::unlink(tmpl.c_str());
      return base::Fail("write " + name + ": " + why);
    }
    done += size_t(w);
  }
  ::fchmod(fd, 0644);
  ::close(fd);
  // rename swaps the finished file in under its final name in one step, replacing any earlier
  // file; if it fails, the temporary file is deleted.
  if (::rename(tmpl.c_str(), (dir + "/" + name).c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(tmpl.c_str());
    return base::Fail("write " + name + ": " + why);
  }
  return base::Ok();
}

}  // namespace

// --- names ---

std::string DriveName(std::string_view bytes, std::string_view ext) {
  // The first 4 digest bytes as 8 lower-case hex digits plus the extension, which is the same
  // first candidate that nameFor tries.
  const device::Digest d = device::Sha256(bytes);
  return base::HexLower(d.data(), 4) + extOf(ext);
}

std::string LiveSlot(std::string_view id, int64_t slot, bool second) {
  const device::Digest d = device::Sha256(id);
  // Twice the slot, plus one for the second picture, kept to one byte. Slot 3 gives 6 or 7; slot
  // 200 gives 400 & 0xFF = 144, written as "90".
  const uint8_t b = uint8_t(uint64_t(2 * slot + (second ? 1 : 0)) & 0xFF);
  // Three digest bytes give 6 hex digits, of which only 5 are kept, so "l" + 5 + 2 makes the 8
  // characters IsDriveName wants.
  return "l" + base::HexLower(d.data(), 3).substr(0, 5) + base::HexLower(&b, 1) + ".png";
}

bool IsDriveName(std::string_view name) {
  // 8 name characters plus a 4-character extension. Anything else, including "" or a path with
  // slashes, fails here or in the loop below.
  if (name.size() != 12) return false;
  const std::string_view ext = name.substr(8);
  if (ext != ".png" && ext != ".bin") return false;
  for (size_t i = 0; i < 8; ++i) {
    if (isHexLower(name[i])) continue;
    // Only the first character may be 'l', which admits LiveSlot names while "1234567l.png" fails.
    if (i == 0 && name[i] == 'l') continue;
    return false;
  }
  return true;
}

// --- pictures ---

std::array<uint8_t, 4> colorOf(double r, double g, double b) {
  // Clamps to 0..1 and scales to 0..255 with rounding, so 0.5 becomes lround(127.5) = 128.
  auto ch = [](double v) {
    if (!(v > 0)) v = 0;  // NaN too
    if (v > 1) v = 1;
    return uint8_t(std::lround(v * 255));
  };
  return {ch(r), ch(g), ch(b), 255};
}

gfx::Image upscale(const gfx::Image& pic, int W, int H) {
  // Negative sizes give an empty picture; when either picture is empty, out is returned without
  // being filled.
  gfx::Image out(std::max(W, 0), std::max(H, 0));
  if (pic.Empty() || out.Empty()) return out;
  const int w = pic.w, h = pic.h;
  for (int y = 0; y < H; ++y) {
    // Maps output pixel centres into the source. Taking a 2-pixel ramp to 4 pixels, x = 1 gives sx
    // = 1.5·2/4 − 0.5 = 0.25, so the value is 0.75·0 + 0.25·255 = 63.75, which rounds to 64.
    const double sy = (y + 0.5) * h / H - 0.5;
    const double fy = sy - std::floor(sy);
    // Clamping the neighbours repeats the border pixels instead of reading outside the picture.
    const int y0 = std::clamp(int(std::floor(sy)), 0, h - 1);
    const int y1 = std::clamp(int(std::floor(sy)) + 1, 0, h - 1);
    for (int x = 0; x < W; ++x) {
      const double sx = (x + 0.5) * w / W - 0.5;
      const double fx = sx - std::floor(sx);
      const int x0 = std::clamp(int(std::floor(sx)), 0, w - 1);
      const int x1 = std::clamp(int(std::floor(sx)) + 1, 0, w - 1);
      const uint8_t* p00 = pic.At(x0, y0);
      const uint8_t* p10 = pic.At(x1, y0);
      const uint8_t* p01 = pic.At(x0, y1);
      const uint8_t* p11 = pic.At(x1, y1);
      uint8_t* d = out.At(x, y);
      for (int k = 0; k < 4; ++k) {
        // Bilinear mix of the four neighbours for each channel, alpha included, without
        // premultiplying.
        const double v =
            (1 - fy) * ((1 - fx) * p00[k] + fx * p10[k]) + fy * ((1 - fx) * p01[k] + fx * p11[k]);
        d[k] = uint8_t(std::clamp<long>(std::lround(v), 0, 255));
      }
    }
  }
  return out;
}

gfx::Image fitArt(const gfx::Image& pic, int side) {
  const int w = pic.w, h = pic.h;
  // Within 8% of square counts as square: 300×290 gives 0.034 and so "cover", while 400×300 gives
  // 0.33 and so "contain".
  const bool square = w > 0 && h > 0 && std::abs(double(w) / double(h) - 1) <= 0.08;
  const char* fit = square ? "cover" : "contain";
  // When either side is short, the picture is scaled so that its shorter side reaches side,
  // keeping the aspect ratio; 64×64 taken to 160 gives 160×160.
  if (w < side || h < side) {
    // The floor of 1 avoids dividing by zero for an empty picture.
    const int64_t m = std::max<int64_t>(1, std::min(w, h));
    const int64_t nw = std::max<int64_t>(1, int64_t(w) * side / m);
    const int64_t nh = std::max<int64_t>(1, int64_t(h) * side / m);
    // Both sides stay within what a picture may have: a 1-pixel-high strip would explode.
    const gfx::Image big =
        upscale(pic, int(std::min<int64_t>(nw, 4 * 2047)), int(std::min<int64_t>(nh, 4 * 2047)));
    return Fit(big, side, side, fit);
  }
  // Art already large enough goes to Fit without being enlarged.
  return Fit(pic, side, side, fit);
}

// --- the cache ---

// Read back at start; a larger index is refused at save.
constexpr size_t kMaxIndex = size_t(64) << 20;

PictureCache::PictureCache(std::string dir, base::Clock& clock)
    : dir_(std::move(dir)), clock_(clock) {
  (void)base::MakeDirs(dir_, 0755);
  auto doc = base::LoadStateJSON(dir_ + "/index.json", kMaxIndex, "picture cache", clock.Now());
  if (!doc || !doc->IsObject()) return;
  for (const auto& m : doc->AsObject()) {
    // Only drive names: an index value is used as a file name here and on the pad.
    if (m.value.IsString() && IsDriveName(m.value.AsString())) index_[m.key] = m.value.AsString();
  }
}

void PictureCache::SetFormat(std::string_view format) {
  std::lock_guard lk(mu_);
  // The keys built by UserPicture and CoverPicture end with the format, so a switch makes later
  // lookups miss rather than return files in the other format.
  format_ = format == "png" ? "png" : "bin";
}

std::string PictureCache::Format() const {
  std::lock_guard lk(mu_);
  return format_;
}

std::string PictureCache::Path(std::string_view name) const {
  // Only folder files are seen; a live-slot name returns empty because no file holds it.
  if (!IsDriveName(name)) return {};
  std::string p = dir_ + "/" + std::string(name);
  return fileExists(p) ? p : std::string();
}

base::Result<std::string> PictureCache::Bytes(std::string_view name) {
  if (!IsDriveName(name)) return base::Fail("bad picture name " + base::Quote(name));
  {
    std::lock_guard lk(mu_);
    auto it = live_.find(std::string(name));
    if (it != live_.end()) {
      // A hit moves the slot to the front, making it the most recently used. splice relinks the
      // node, so the iterator stored in live_ stays valid.
      liveOrder_.splice(liveOrder_.begin(), liveOrder_, it->second.second);
      return it->second.first;
    }
  }
  // The file is read outside mu_.
  return base::ReadFile(dir_ + "/" + std::string(name));
}

void PictureCache::Flush() {
  // saveMu_ is held through the write so that two Flushes cannot write out of order, while mu_ is
  // released before the file work so that lookups are not blocked.
  std::lock_guard save(saveMu_);
  std::string text;
  {
    std::lock_guard lk(mu_);
    // With no change, nothing is written, even if index.json has since been deleted.
    if (!dirty_) return;
    json::Object o;
    for (const auto& [k, v] : index_) o.Append(k, json::Value(v));
    text = json::Encode(json::Value(std::move(o)));
    // Cleared before the write, so a store made while the file is being written sets it again and
    // is saved next time.
    dirty_ = false;
    saved_ = clock_.Mono();
    everSaved_ = true;
  }
  (void)base::SaveState(dir_ + "/index.json", text, kMaxIndex, "the picture index", 0644);
}

std::pair<std::string, bool> PictureCache::lookup(std::string_view key) {
  std::lock_guard lk(mu_);
  auto it = index_.find(key);
  if (it == index_.end()) return {{}, false};
  // An entry whose file is gone is erased and marks the index dirty, so the next Flush drops it.
  if (!fileExists(dir_ + "/" + it->second)) {
    index_.erase(it);
    dirty_ = true;
    return {{}, false};
  }
  return {it->second, true};
}

// True means the file now holds exactly these bytes, whether it was found or written; false means
// other content holds the name.
base::Result<bool> PictureCache::place(const std::string& name, std::string_view bytes) const {
  const std::string path = dir_ + "/" + name;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    // A size mismatch proves different content without reading the file.
    if (uint64_t(st.st_size) != bytes.size()) return false;
    auto have = base::ReadFile(path);
    if (!have) return base::Fail(have.error());
    return *have == bytes;
  }
  if (auto st2 = writeComplete(dir_, name, bytes); !st2) return base::Fail(st2.error());
  return true;
}

base::Result<std::string> PictureCache::nameFor(std::string_view bytes,
                                                std::string_view ext) const {
  const device::Digest d = device::Sha256(bytes);
  // Eight 4-byte windows of the digest; a clash on all of them is beyond belief.
  for (size_t off = 0; off + 4 <= d.size(); off += 4) {
    const std::string name = base::HexLower(d.data() + off, 4) + extOf(ext);
    auto ok = place(name, bytes);
    if (!ok) return base::Fail(ok.error());
    // Finding identical bytes already stored also succeeds, so the same picture under two keys is
    // written only once.
    if (*ok) return name;
    base::Log("display: picture cache: " + name + " holds another picture; naming it anew");
  }
  // Reached only when every window's name is held by other content.
  return base::Fail("picture cache: no free name for a picture");
}

base::Result<std::string> PictureCache::store(std::string_view key, std::string_view bytes,
                                              std::string_view ext) {
  auto name = nameFor(bytes, ext);
  // A naming or write failure returns before the index is touched.
  if (!name) return name;
  bool save = false;
  {
    std::lock_guard lk(mu_);
    index_[std::string(key)] = *name;
    dirty_ = true;
    // Saves at once on this object's first store, and later only when more than kSaveEvery has
    // passed since the last save. With saves at 0 s, stores at 1 s and 2 s wait, and one at 3.5 s
    // saves; the rest wait for Flush.
    save = !everSaved_ || clock_.Mono() - saved_ > kSaveEvery;
  }
  // Flush runs after mu_ is released because it locks mu_ itself.
  if (save) Flush();
  return name;
}

base::Result<std::pair<std::string, std::string>> PictureCache::encode(
    const gfx::Image& img) const {
  // Graphic frames: PNG limited to 48 colours, or EncodeLVGL with 4. encodePhoto differs by using
  // full-colour PNG and 8.
  if (Format() == "png") {
    auto b = gfx::EncodePNGColors(img, 48);
    if (!b) return base::Fail(b.error());
    return std::pair{std::move(*b), std::string("png")};
  }
  auto b = gfx::EncodeLVGL(img, 4);
  if (!b) return base::Fail(b.error());
  return std::pair{std::move(*b), std::string("bin")};
}

base::Result<std::pair<std::string, std::string>> PictureCache::encodePhoto(
    const gfx::Image& img) const {
  if (Format() == "png") {
    // Full-colour PNG at the best level, for photos and covers.
    auto b = gfx::EncodePNGFull(img, gfx::PNGLevel::Best);
    if (!b) return base::Fail(b.error());
    return std::pair{std::move(*b), std::string("png")};
  }
  auto b = gfx::EncodeLVGL(img, 8);
  if (!b) return base::Fail(b.error());
  return std::pair{std::move(*b), std::string("bin")};
}

void PictureCache::putLive(const std::string& name, std::string bytes) {
  std::lock_guard lk(mu_);
  auto it = live_.find(name);
  if (it != live_.end()) {
    // An existing name is replaced in place and made most recent; the table does not grow.
    it->second.first = std::move(bytes);
    liveOrder_.splice(liveOrder_.begin(), liveOrder_, it->second.second);
    return;
  }
  liveOrder_.push_front(name);
  live_.emplace(name, std::pair{std::move(bytes), liveOrder_.begin()});
  // Drops the oldest names until kLiveMax remain; the map entry is erased first because it is
  // looked up by liveOrder_.back().
  while (live_.size() > kLiveMax) {
    live_.erase(liveOrder_.back());
    liveOrder_.pop_back();
  }
}

size_t PictureCache::liveCount() const {
  std::lock_guard lk(mu_);
  return live_.size();
}

bool PictureCache::dirty() const {
  std::lock_guard lk(mu_);
  return dirty_;
}

base::Result<std::string> PictureCache::UserPicture(ImageLib* lib, std::string_view name, int64_t w,
                                                    int64_t h, std::string_view fit, int64_t budget,
                                                    std::string_view background) {
  if (name.empty()) return base::Fail("no picture chosen");
  // A null lib is reported the same way as a picture missing from the library.
  const std::string path = lib == nullptr ? std::string() : lib->Path(name);
  if (path.empty()) return base::Fail("picture " + base::Quote(name) + " is not in the library");
  struct stat st;
  // The file's size and modification time go into the key, so replacing the library file makes the
  // old entry miss.
  if (::stat(path.c_str(), &st) != 0) {
    return base::Fail("stat " + path + ": " + std::strerror(errno));
  }
  // The key uses the size PictureSize settles on, so requests that round to the same size share
  // one file.
  const PicSize size = PictureSize(w, h, budget, Widget{});
  const std::string format = Format();
  const std::string key = "pic|" + std::string(name) + "|" + std::to_string(int64_t(st.st_size)) +
                          "|" + std::to_string(int64_t(st.st_mtime)) + "|" +
                          std::to_string(size.W) + "x" + std::to_string(size.H) + "|" +
                          std::string(fit) + "|" + std::string(background) + "|" + format;
  // A hit returns without reading or decoding the file.
  if (auto [hit, ok] = lookup(key); ok) return hit;
  // The file is read with a 256 MiB cap.
  auto bytes = base::ReadFile(path, size_t(256) << 20);
  if (!bytes) return base::Fail(bytes.error());
  auto pic = gfx::DecodeImage(*bytes, pictureLimits());
  if (!pic) return base::Fail(pic.error());
  // side() clamps each dimension into 1..2047, so 0 becomes 1 and 5000 becomes 2047.
  const gfx::Image fitted = Fit(*pic, side(size.W), side(size.H), fit);
  // Blending after Fit also fills any transparent margins Fit leaves with the background.
  auto enc = encodePhoto(onBackground(fitted, background));
  if (!enc) return base::Fail(enc.error());
  return store(key, enc->first, enc->second);
}

base::Result<std::string> PictureCache::CoverPicture(std::string_view art, std::string_view hash,
                                                     int64_t sideLen, std::string_view background) {
  // The key holds the caller's hash rather than the art bytes, so a hit never needs the art to
  // decode.
  const std::string key = "cover2|" + std::string(hash) + "|" + std::to_string(sideLen) + "|" +
                          std::string(background) + "|" + Format();
  if (auto [hit, ok] = lookup(key); ok) return hit;
  auto pic = gfx::DecodeImage(art, pictureLimits());
  if (!pic) {
    // The error names the art's kind and byte count, wrapped around the decoder's error.
    return base::Fail(base::Error::Wrap("album art (" + std::string(media::ArtKind(art)) + ", " +
                                            std::to_string(art.size()) + " bytes) can't be read",
                                        pic.error()));
  }
  const int s = side(sideLen);
  // One clamped side s serves both fitArt and Cover.
  const gfx::Image cover = gfx::Cover(fitArt(*pic, s), s, background);
  auto enc = encodePhoto(cover);
  if (!enc) return base::Fail(enc.error());
  return store(key, enc->first, enc->second);
}

}  // namespace vantorel::display
