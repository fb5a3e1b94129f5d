#include "gfx/image_decode.h"

#include <fmt/core.h>
#include <gif_lib.h>
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace vantorel::gfx {
namespace {

using base::Fail;
using base::Result;

constexpr char kPngSig[] = "\x89PNG\r\n\x1a\n";
constexpr char kCutShort[] = "the picture is cut short";
// Real encoders write up to a dozen or so scans (libjpeg's progressive script has 10); hundreds
// cost seconds of decoding and add nothing.
constexpr int kMaxJpegScans = 64;

base::Error cutShort() { return base::Error(kCutShort, base::ErrorKind::Invalid); }

// A picture up to this size gets its whole buffer at the first row: the screen's pictures and the
// library's photos are decoded into one buffer, not copied from one to the next as it doubles.
constexpr size_t kWholeRowsUpTo = 4 << 20;

// Room for one more row at the end of pix. Past kWholeRowsUpTo the buffer grows with the rows the
// file actually holds, doubling but never beyond the declared picture, so a file that ends early
// never costs its full size.
uint8_t* growRow(std::vector<uint8_t>& pix, size_t stride, size_t full) {
  const size_t need = pix.size() + stride;
  if (need > pix.capacity()) {
    const size_t first = pix.capacity() == 0 ? std::min(full, kWholeRowsUpTo) : 0;
    pix.reserve(std::min(full, std::max({need, pix.capacity() * 2, first})));
  }
  pix.resize(need);
  return pix.data() + need - stride;
}

// Where the decoders put their rows of straight RGBA, top to bottom. Without a smaller output
// size the rows are the picture, growing with the rows the data holds; with one, each row is
// added into the output row it falls in (premultiplied sums, so transparent pixels do not darken
// their neighbours) and only the small picture exists.
class RowSink {
 public:
  // wide: the rows come as 16-bit big-endian samples, of which the high bytes are kept.
  RowSink(int w, int h, const DecodeLimits& lim, bool wide = false)
      : w_(w), h_(h), px_(wide ? 8 : 4) {
    if (lim.out_w > 0 && lim.out_h > 0 && (lim.out_w < w || lim.out_h < h)) {
      ow_ = std::min(lim.out_w, w);
      oh_ = std::min(lim.out_h, h);
    }
    if (wide || shrinking()) scratch_.resize(size_t(w) * size_t(px_));
    if (!shrinking()) return;
    sums_.assign(size_t(ow_) * 4, 0);
    bin_.resize(size_t(w));
    colCount_.assign(size_t(ow_), 0);
    for (int x = 0; x < w; ++x) {
      bin_[size_t(x)] = int(int64_t(x) * ow_ / w);
      ++colCount_[size_t(bin_[size_t(x)])];
    }
    out_ = Image(ow_, oh_);
  }

  // Room for the next row; Commit takes it.
  uint8_t* Row() {
    if (scratch_.empty()) return fullRow();
    return scratch_.data();
  }

  void Commit() {
    const int y = rows_++;
    if (!shrinking()) {
      if (scratch_.empty()) return;
      uint8_t* o = fullRow();
      for (size_t i = 0; i < size_t(w_) * 4; ++i) o[i] = scratch_[i * 2];
      return;
    }
    const int oy = int(int64_t(y) * oh_ / h_);
    if (oy != curOut_) flush();
    curOut_ = oy;
    ++binRows_;
    const size_t step = size_t(px_) / 4;  // from one sample's high byte to the next
    const uint8_t* p = scratch_.data();
    for (int x = 0; x < w_; ++x, p += px_) {
      uint64_t* s = &sums_[size_t(bin_[size_t(x)]) * 4];
      const uint32_t a = p[3 * step];
      s[0] += p[0] * a;
      s[1] += p[step] * a;
      s[2] += p[2 * step] * a;
      s[3] += a;
    }
  }

  bool wide() const { return px_ == 8; }

  Image Take() {
    if (!shrinking()) {
      full_.w = w_;
      full_.h = h_;
      return std::move(full_);
    }
    flush();
    return std::move(out_);
  }

  // The same reduction of a picture already held whole.
  static Image Shrink(Image img, const DecodeLimits& lim) {
    RowSink sink(img.w, img.h, lim);
    if (!sink.shrinking()) return img;
    for (int y = 0; y < img.h; ++y) {
      std::memcpy(sink.Row(), img.At(0, y), size_t(img.w) * 4);
      sink.Commit();
    }
    return sink.Take();
  }

 private:
  bool shrinking() const { return ow_ > 0; }

  uint8_t* fullRow() {
    const size_t stride = size_t(w_) * 4;
    return growRow(full_.pix, stride, stride * size_t(h_));
  }

  void flush() {
    if (curOut_ < 0 || binRows_ == 0) return;
    for (int x = 0; x < ow_; ++x) {
      uint64_t* s = &sums_[size_t(x) * 4];
      uint8_t* o = out_.At(x, curOut_);
      const uint64_t n = uint64_t(colCount_[size_t(x)]) * uint64_t(binRows_);
      if (s[3] != 0) {
        for (int c = 0; c < 3; ++c) o[c] = uint8_t((s[c] + s[3] / 2) / s[3]);
        o[3] = uint8_t((s[3] + n / 2) / n);
      }
      s[0] = s[1] = s[2] = s[3] = 0;
    }
    binRows_ = 0;
  }

  int w_, h_;
  int px_;  // bytes per pixel of the rows as they come
  int ow_ = 0, oh_ = 0;
  int rows_ = 0;
  Image full_;
  Image out_;
  std::vector<uint8_t> scratch_;
  std::vector<uint64_t> sums_;
  std::vector<int> bin_;
  std::vector<int> colCount_;
  int curOut_ = -1;
  int binRows_ = 0;
};

// The declared size is checked before any pixel buffer exists.
base::Status checkSize(int64_t w, int64_t h, const DecodeLimits& lim) {
  if (w <= 0 || h <= 0) return Fail("picture has no pixels", base::ErrorKind::Invalid);
  const uint64_t px = uint64_t(w) * uint64_t(h);
  if (px > lim.max_pixels) {
    auto side = static_cast<uint64_t>(std::llround(std::sqrt(double(lim.max_pixels))));
    if (side * side == lim.max_pixels) {
      return Fail(
          fmt::format("picture is {} × {} pixels, larger than the {} × {} limit", w, h, side, side),
          base::ErrorKind::TooLarge);
    }
    return Fail(fmt::format("picture is {} × {} pixels, more than the limit of {} pixels", w, h,
                            lim.max_pixels),
                base::ErrorKind::TooLarge);
  }
  if (w > lim.max_side || h > lim.max_side) {
    return Fail(fmt::format("picture is {} × {} pixels, larger than the {} × {} limit", w, h,
                            lim.max_side, lim.max_side),
                base::ErrorKind::TooLarge);
  }
  return base::Ok();
}

// ---------------------------------------------------------------------------------------------
// PNG through the classic API. Every function that calls setjmp touches only plain data, and the
// png structs are owned by a guard in the caller's frame, which longjmp never skips.

struct PngJob {
  const unsigned char* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_uint_32 w = 0, h = 0;
  int depth = 0, color = 0;
  bool trns = false;
  bool interlaced = false;
  bool ended = false;  // a read went past the end of the data
  char err[160] = {};
};

void pngError(png_structp png, png_const_charp msg) {
  auto* j = static_cast<PngJob*>(png_get_error_ptr(png));
  std::snprintf(j->err, sizeof j->err, "%s", msg ? msg : "unknown error");
  png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep out, png_size_t n) {
  auto* j = static_cast<PngJob*>(png_get_io_ptr(png));
  if (n > j->size - j->pos) {
    j->ended = true;
    png_error(png, "unexpected end of data");
  }
  std::memcpy(out, j->data + j->pos, n);
  j->pos += n;
}

struct PngGuard {
  PngJob* j;
  ~PngGuard() {
    if (j->png) png_destroy_read_struct(&j->png, j->info ? &j->info : nullptr, nullptr);
  }
};

bool pngReadInfo(PngJob* j) {
  if (setjmp(png_jmpbuf(j->png))) return false;
  png_set_read_fn(j->png, j, pngRead);
  // Our own cap is checked right after, so its message wins; libpng only caps chunk buffers.
  png_set_user_limits(j->png, 0x7fffffffu, 0x7fffffffu);
  png_set_chunk_malloc_max(j->png, 8u << 20);
  png_read_info(j->png, j->info);
  j->w = png_get_image_width(j->png, j->info);
  j->h = png_get_image_height(j->png, j->info);
  j->depth = png_get_bit_depth(j->png, j->info);
  j->color = png_get_color_type(j->png, j->info);
  j->trns = png_get_valid(j->png, j->info, PNG_INFO_tRNS) != 0;
  j->interlaced = png_get_interlace_type(j->png, j->info) != PNG_INTERLACE_NONE;
  return true;
}

// Sets the transforms and reads the rows one by one into pix, each converted to 8 bits as it is
// read (a 16-bit picture is never held whole). gray8 keeps the file's 8-bit grey samples; RGBA
// rows of a picture that is not interlaced go through sink instead.
bool pngReadRows(PngJob* j, bool gray8, std::vector<uint8_t>* pix, RowSink* sink) {
  if (setjmp(png_jmpbuf(j->png))) return false;
  // A sink takes 16-bit rows itself: libpng's own reduction costs more than the whole
  // inflate.
  const bool wide = sink != nullptr && sink->wide();
  if (!gray8) {
    png_set_expand(j->png);
    if (!wide) png_set_strip_16(j->png);
    png_set_gray_to_rgb(j->png);
    png_set_add_alpha(j->png, wide ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
  }
  const int passes = png_set_interlace_handling(j->png);
  png_read_update_info(j->png, j->info);
  const size_t stride = gray8 ? size_t(j->w) : size_t(j->w) * (wide ? 8 : 4);
  if (png_get_rowbytes(j->png, j->info) != stride) png_error(j->png, "unexpected row size");
  const size_t full = stride * size_t(j->h);
  if (passes > 1) {
    // Every pass touches rows all over the picture; pngEnoughData vouched for the size.
    pix->assign(full, 0);
    for (int pass = 0; pass < passes; ++pass) {
      for (png_uint_32 y = 0; y < j->h; ++y)
        png_read_row(j->png, pix->data() + y * stride, nullptr);
    }
    return true;
  }
  if (sink != nullptr && !gray8) {
    for (png_uint_32 y = 0; y < j->h; ++y) {
      png_read_row(j->png, sink->Row(), nullptr);
      sink->Commit();
    }
    return true;
  }
  for (png_uint_32 y = 0; y < j->h; ++y) png_read_row(j->png, growRow(*pix, stride, full), nullptr);
  return true;
}

uint32_t readBE32(std::string_view b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
         uint32_t(uint8_t(b[at + 2])) << 8 | uint32_t(uint8_t(b[at + 3]));
}

// Whether the file's compressed image data can hold the rows its header declares: deflate packs
// at most 1032 bytes into one, so less data than that is a file cut short, refused before any
// row buffer exists.
bool pngEnoughData(std::string_view b, const PngJob& j) {
  uint64_t data = 0;
  for (size_t p = 8; p + 8 <= b.size();) {
    const uint64_t len = readBE32(b, p);
    const std::string_view type = b.substr(p + 4, 4);
    if (type == "IDAT") data += std::min<uint64_t>(len, b.size() - (p + 8));
    if (type == "IEND") break;
    p += 12 + size_t(std::min<uint64_t>(len, b.size()));
  }
  int channels = 1;
  if (j.color == PNG_COLOR_TYPE_RGB) channels = 3;
  if (j.color == PNG_COLOR_TYPE_GRAY_ALPHA) channels = 2;
  if (j.color == PNG_COLOR_TYPE_RGB_ALPHA) channels = 4;
  const uint64_t row = 1 + (uint64_t(j.w) * uint64_t(channels) * uint64_t(j.depth) + 7) / 8;
  return data * 1032 + 64 >= row * uint64_t(j.h);
}

base::Error pngFailure(const PngJob& j) {
  if (j.ended || std::strcmp(j.err, "Not enough image data") == 0) return cutShort();
  return base::Error(std::string("png: ") + j.err, base::ErrorKind::Invalid);
}

struct PngHeader {
  int w = 0, h = 0;
  bool gray8 = false;
};

Result<PngHeader> pngOpen(PngJob& j, std::string_view bytes) {
  j.data = reinterpret_cast<const unsigned char*>(bytes.data());
  j.size = bytes.size();
  j.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &j, pngError, pngWarning);
  if (!j.png) return Fail("png: out of memory");
  j.info = png_create_info_struct(j.png);
  if (!j.info) return Fail("png: out of memory");
  if (!pngReadInfo(&j)) return Fail(pngFailure(j));
  PngHeader hd;
  hd.w = int(std::min<png_uint_32>(j.w, 1u << 30));
  hd.h = int(std::min<png_uint_32>(j.h, 1u << 30));
  hd.gray8 = j.color == PNG_COLOR_TYPE_GRAY && j.depth == 8 && !j.trns;
  return hd;
}

template <class Out>
Result<Out> pngDecode(std::string_view bytes, const DecodeLimits& lim, bool want_gray) {
  PngJob j;
  PngGuard guard{&j};
  auto hd = pngOpen(j, bytes);
  if (!hd) return Fail(hd.error());
  if (auto st = checkSize(hd->w, hd->h, lim); !st) return Fail(st.error());
  if (!pngEnoughData(bytes, j)) return Fail(cutShort());
  const bool gray8 = want_gray && hd->gray8;
  Out img;
  img.w = hd->w;
  img.h = hd->h;
  if constexpr (std::is_same_v<Out, Image>) {
    if (!j.interlaced) {
      // 16-bit rows come whole only to be averaged; at full size libpng's own reduction is quicker.
      const bool shrinking = lim.out_w > 0 && lim.out_h > 0 && (lim.out_w < hd->w || lim.out_h < hd->h);
      RowSink sink(hd->w, hd->h, lim, j.depth == 16 && shrinking);
      if (!pngReadRows(&j, false, nullptr, &sink)) return Fail(pngFailure(j));
      return sink.Take();
    }
    if (!pngReadRows(&j, gray8, &img.pix, nullptr)) return Fail(pngFailure(j));
    return RowSink::Shrink(std::move(img), lim);
  } else {
    if (!pngReadRows(&j, gray8, &img.pix, nullptr)) return Fail(pngFailure(j));
    return img;
  }
}

// ---------------------------------------------------------------------------------------------
// JPEG through libjpeg-turbo, with the same setjmp discipline as PNG.

struct JpegJob {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  jpeg_progress_mgr progress;
  jmp_buf jump;
  bool created = false;
  bool cmyk = false;
  bool ended = false;  // the data ended before the picture did
  char err[JMSG_LENGTH_MAX] = {};
};

void jpegErrorExit(j_common_ptr c) {
  auto* j = reinterpret_cast<JpegJob*>(c->client_data);
  (*c->err->format_message)(c, j->err);
  std::longjmp(j->jump, 1);
}

// Warnings are ignored, but for data that ends early (the file, or a scan at the end marker):
// libjpeg would make up the missing rows and call the picture whole.
void jpegMessage(j_common_ptr c, int level) {
  if (level >= 0) return;
  const int code = c->err->msg_code;
  const bool ended =
      code == JWRN_JPEG_EOF || (code == JWRN_HIT_MARKER && c->is_decompressor &&
                                reinterpret_cast<j_decompress_ptr>(c)->unread_marker == JPEG_EOI);
  if (!ended) return;
  auto* j = reinterpret_cast<JpegJob*>(c->client_data);
  j->ended = true;
  std::longjmp(j->jump, 1);
}

// The scan count is checked before decoding (jpegScans); this guards what that walk missed.
void jpegProgress(j_common_ptr c) {
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->is_decompressor && d->input_scan_number > kMaxJpegScans) {
    auto* j = reinterpret_cast<JpegJob*>(c->client_data);
    std::snprintf(j->err, sizeof j->err, "too many scans");
    std::longjmp(j->jump, 1);
  }
}

// The scans of the file, counted by walking its markers: a progressive file of hundreds of scans
// is refused before any of them is decoded.
int jpegScans(std::string_view b) {
  int scans = 0;
  size_t p = 2;  // after SOI
  while (p + 4 <= b.size()) {
    if (uint8_t(b[p]) != 0xFF) return scans;
    const uint8_t m = uint8_t(b[p + 1]);
    if (m == 0xFF) {  // fill byte
      ++p;
      continue;
    }
    if (m == 0xD9) return scans;  // EOI
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      p += 2;
      continue;
    }
    const size_t len = size_t(uint8_t(b[p + 2])) << 8 | uint8_t(b[p + 3]);
    p += 2 + len;
    if (m != 0xDA) continue;
    ++scans;
    // Entropy-coded data runs to the next marker that is neither a stuffed zero nor a restart.
    while (p + 1 < b.size()) {
      if (uint8_t(b[p]) == 0xFF) {
        const uint8_t n = uint8_t(b[p + 1]);
        if (n != 0x00 && n != 0xFF && !(n >= 0xD0 && n <= 0xD7)) break;
      }
      ++p;
    }
  }
  return scans;
}

struct JpegGuard {
  JpegJob* j;
  ~JpegGuard() {
    if (j->created) jpeg_destroy_decompress(&j->cinfo);
  }
};

bool jpegReadHeader(JpegJob* j, const unsigned char* data, unsigned long size) {
  std::memset(&j->cinfo, 0, sizeof j->cinfo);
  j->cinfo.err = jpeg_std_error(&j->jerr);
  j->jerr.error_exit = jpegErrorExit;
  j->jerr.emit_message = jpegMessage;
  j->cinfo.client_data = j;
  if (setjmp(j->jump)) return false;
  jpeg_create_decompress(&j->cinfo);
  j->created = true;
  j->progress.progress_monitor = jpegProgress;
  j->cinfo.progress = &j->progress;
  jpeg_mem_src(&j->cinfo, data, size);
  jpeg_read_header(&j->cinfo, TRUE);
  return true;
}

// Adobe writes CMYK inverted, which is what nearly every CMYK file is.
void cmykToRGBA(uint8_t* row, int w, bool inverted) {
  for (int x = 0; x < w; ++x) {
    uint8_t* p = row + size_t(x) * 4;
    int c = p[0], m = p[1], yy = p[2], k = p[3];
    if (!inverted) c = 255 - c, m = 255 - m, yy = 255 - yy, k = 255 - k;
    p[0] = uint8_t(c * k / 255);
    p[1] = uint8_t(m * k / 255);
    p[2] = uint8_t(yy * k / 255);
    p[3] = 255;
  }
}

// The largest of libjpeg's own reductions (1/2, 1/4, 1/8, done in the transform and far cheaper
// than decoding every pixel) that still leaves at least out_w × out_h.
int jpegScaleDenom(int w, int h, const DecodeLimits& lim) {
  if (lim.out_w <= 0 || lim.out_h <= 0) return 1;
  for (int d = 8; d > 1; d /= 2) {
    if ((w + d - 1) / d >= lim.out_w && (h + d - 1) / d >= lim.out_h) return d;
  }
  return 1;
}

// Reads the rows one by one into the sink, which is made once the output size is known.
bool jpegReadRows(JpegJob* j, const DecodeLimits& lim, std::unique_ptr<RowSink>* sink) {
  if (setjmp(j->jump)) return false;
  const J_COLOR_SPACE in = j->cinfo.jpeg_color_space;
  j->cmyk = in == JCS_CMYK || in == JCS_YCCK;
  j->cinfo.out_color_space = j->cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  j->cinfo.scale_num = 1;
  j->cinfo.scale_denom =
      unsigned(jpegScaleDenom(int(j->cinfo.image_width), int(j->cinfo.image_height), lim));
  jpeg_start_decompress(&j->cinfo);
  if (j->cinfo.output_components != 4) {
    std::snprintf(j->err, sizeof j->err, "unexpected output components");
    return false;
  }
  const int w = int(j->cinfo.output_width);
  *sink = std::make_unique<RowSink>(w, int(j->cinfo.output_height), lim);
  while (j->cinfo.output_scanline < j->cinfo.output_height) {
    JSAMPROW row = (*sink)->Row();
    if (jpeg_read_scanlines(&j->cinfo, &row, 1) != 1) {
      std::snprintf(j->err, sizeof j->err, "no more rows");
      return false;
    }
    if (j->cmyk) cmykToRGBA(row, w, j->cinfo.saw_Adobe_marker);
    (*sink)->Commit();
  }
  jpeg_abort_decompress(&j->cinfo);
  return true;
}

base::Error jpegFailure(const JpegJob& j) {
  if (j.ended) return cutShort();
  return base::Error(std::string("jpeg: ") + j.err, base::ErrorKind::Invalid);
}

Result<Image> jpegDecode(std::string_view bytes, const DecodeLimits& lim, bool header_only,
                         ImageSize* size) {
  auto* j = new JpegJob();  // large (jmp_buf, message buffer): keep it off the stack
  std::unique_ptr<JpegJob> own(j);
  JpegGuard guard{j};
  if (!jpegReadHeader(j, reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<unsigned long>(bytes.size()))) {
    return Fail(jpegFailure(*j));
  }
  const int w = int(j->cinfo.image_width), h = int(j->cinfo.image_height);
  if (size) *size = ImageSize{w, h, ImageFormat::JPEG};
  if (header_only) return Image();
  if (auto st = checkSize(w, h, lim); !st) return Fail(st.error());
  if (const int scans = jpegScans(bytes); scans > kMaxJpegScans) {
    return Fail(
        fmt::format("jpeg: {} scans, more than the {} a picture needs", scans, kMaxJpegScans),
        base::ErrorKind::Invalid);
  }
  std::unique_ptr<RowSink> sink;
  if (!jpegReadRows(j, lim, &sink)) return Fail(jpegFailure(*j));
  const int denom = int(j->cinfo.scale_denom);
  if (int(j->cinfo.output_width) != (w + denom - 1) / denom ||
      int(j->cinfo.output_height) != (h + denom - 1) / denom) {
    return Fail("jpeg: unexpected output size", base::ErrorKind::Invalid);
  }
  return sink->Take();
}

// ---------------------------------------------------------------------------------------------
// GIF through giflib, which reports errors as codes; only the first frame is read.

struct GifSource {
  const unsigned char* data;
  size_t size;
  size_t pos;
  bool ended = false;  // a read asked for more than was left
};

int gifRead(GifFileType* gif, GifByteType* out, int n) {
  auto* s = static_cast<GifSource*>(gif->UserData);
  if (n <= 0) return 0;
  size_t take = std::min(size_t(n), s->size - s->pos);
  if (take < size_t(n)) s->ended = true;
  std::memcpy(out, s->data + s->pos, take);
  s->pos += take;
  return int(take);
}

struct GifGuard {
  GifFileType* gif;
  ~GifGuard() {
    if (gif) {
      int err = 0;
      DGifCloseFile(gif, &err);
    }
  }
};

// giflib's codes in words; a read that found no more data means the file ends early.
base::Error gifError(int code) {
  const char* what = nullptr;
  switch (code) {
    case D_GIF_ERR_READ_FAILED:
    case D_GIF_ERR_EOF_TOO_SOON:
      return cutShort();
    case D_GIF_ERR_NOT_GIF_FILE:
      what = "not a GIF file";
      break;
    case D_GIF_ERR_NO_SCRN_DSCR:
      what = "no screen descriptor";
      break;
    case D_GIF_ERR_NO_IMAG_DSCR:
      what = "no image descriptor";
      break;
    case D_GIF_ERR_NO_COLOR_MAP:
      what = "no colour table";
      break;
    case D_GIF_ERR_WRONG_RECORD:
      what = "unknown record type";
      break;
    case D_GIF_ERR_DATA_TOO_BIG:
      what = "more pixel data than the frame holds";
      break;
    case D_GIF_ERR_NOT_ENOUGH_MEM:
      what = "out of memory";
      break;
    case D_GIF_ERR_IMAGE_DEFECT:
      what = "broken pixel data";
      break;
    default:
      break;
  }
  if (what == nullptr) {
    return base::Error(fmt::format("gif: error code {}", code), base::ErrorKind::Invalid);
  }
  return base::Error(std::string("gif: ") + what, base::ErrorKind::Invalid);
}

base::Error gifFailure(const GifSource& src, int code) {
  return src.ended ? cutShort() : gifError(code);
}

Result<Image> gifDecode(std::string_view bytes, const DecodeLimits& lim, bool header_only,
                        ImageSize* size) {
  GifSource src{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
  int err = 0;
  GifFileType* gif = DGifOpen(&src, gifRead, &err);
  if (!gif) return Fail(gifFailure(src, err));
  GifGuard guard{gif};
  int sw = gif->SWidth, sh = gif->SHeight;
  if (size) *size = ImageSize{sw, sh, ImageFormat::GIF};
  if (header_only) return Image();
  // A zero screen size happens in the wild; the first frame then sets the size.
  const bool screen_known = sw > 0 && sh > 0;
  if (screen_known) {
    if (auto st = checkSize(sw, sh, lim); !st) return Fail(st.error());
  }
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType rec;
    if (DGifGetRecordType(gif, &rec) == GIF_ERROR) return Fail(gifFailure(src, gif->Error));
    if (rec == TERMINATE_RECORD_TYPE)
      return Fail("gif: no picture in the file", base::ErrorKind::Invalid);
    if (rec == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return Fail(gifFailure(src, gif->Error));
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return Fail(gifFailure(src, gif->Error));
      }
      continue;
    }
    if (rec != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return Fail(gifFailure(src, gif->Error));
    const GifImageDesc& d = gif->Image;
    if (auto st = checkSize(d.Width, d.Height, lim); !st) return Fail(st.error());
    if (!screen_known) {
      sw = d.Left + d.Width;
      sh = d.Top + d.Height;
      if (auto st = checkSize(sw, sh, lim); !st) return Fail(st.error());
    }
    const ColorMapObject* cmap = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!cmap || !cmap->Colors) return Fail("gif: no colour table", base::ErrorKind::Invalid);
    // The frame's colour indexes in the order they arrive, growing with the lines decoded: the
    // picture itself is made only once the whole frame was there.
    const size_t line_len = size_t(d.Width);
    const size_t full = line_len * size_t(d.Height);
    std::vector<uint8_t> lines;
    for (int n = 0; n < d.Height; ++n) {
      GifPixelType* line = growRow(lines, line_len, full);
      if (DGifGetLine(gif, line, d.Width) == GIF_ERROR) return Fail(gifFailure(src, gif->Error));
    }
    // Interlaced frames arrive in four passes: rows 0, 4, 2, 1 apart by 8, 8, 4, 2.
    std::vector<int> order;
    order.reserve(size_t(d.Height));
    if (d.Interlace) {
      static constexpr int kStart[4] = {0, 4, 2, 1};
      static constexpr int kStep[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int row = kStart[pass]; row < d.Height; row += kStep[pass]) order.push_back(row);
      }
    } else {
      for (int row = 0; row < d.Height; ++row) order.push_back(row);
    }
    Image img(sw, sh);
    for (size_t n = 0; n < order.size(); ++n) {
      const int y = d.Top + order[n];
      if (y < 0 || y >= sh) continue;
      const GifPixelType* line = lines.data() + n * line_len;
      for (int x = 0; x < d.Width; ++x) {
        const int px = d.Left + x;
        if (px < 0 || px >= sw) continue;
        const int idx = line[size_t(x)];
        uint8_t* p = img.At(px, y);
        if (idx == transparent) continue;  // stays (0, 0, 0, 0)
        if (idx >= cmap->ColorCount) {
          p[0] = p[1] = p[2] = 0;
        } else {
          p[0] = cmap->Colors[idx].Red;
          p[1] = cmap->Colors[idx].Green;
          p[2] = cmap->Colors[idx].Blue;
        }
        p[3] = 255;
      }
    }
    return RowSink::Shrink(std::move(img), lim);
  }
}

Result<ImageSize> pngHeaderOnly(std::string_view bytes) {
  PngJob j;
  PngGuard guard{&j};
  auto hd = pngOpen(j, bytes);
  if (!hd) return Fail(hd.error());
  return ImageSize{hd->w, hd->h, ImageFormat::PNG};
}

// Luma of the colour as if laid over black, in 16-bit steps as the usual grey conversion does.
uint8_t lumaOf(const uint8_t* p) {
  const uint64_t a = p[3] * 0x101u;
  const uint64_t r = p[0] * 0x101u * a / 0xFFFF;
  const uint64_t g = p[1] * 0x101u * a / 0xFFFF;
  const uint64_t b = p[2] * 0x101u * a / 0xFFFF;
  return uint8_t((19595 * r + 38470 * g + 7471 * b + (1u << 15)) >> 24);
}

}  // namespace

ImageFormat SniffImage(std::string_view b) {
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view(kPngSig, 8)) return ImageFormat::PNG;
  if (b.size() >= 3 && uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xD8 && uint8_t(b[2]) == 0xFF) {
    return ImageFormat::JPEG;
  }
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) {
    return ImageFormat::GIF;
  }
  return ImageFormat::Unknown;
}

base::Result<ImageSize> ImageHeader(std::string_view bytes) {
  ImageSize size;
  switch (SniffImage(bytes)) {
    case ImageFormat::PNG:
      return pngHeaderOnly(bytes);
    case ImageFormat::JPEG:
      if (auto r = jpegDecode(bytes, {}, true, &size); !r) return Fail(r.error());
      return size;
    case ImageFormat::GIF:
      if (auto r = gifDecode(bytes, {}, true, &size); !r) return Fail(r.error());
      return size;
    case ImageFormat::Unknown:
      break;
  }
  return Fail("unknown picture format (not PNG, JPEG or GIF)", base::ErrorKind::Invalid);
}

base::Result<Image> DecodeImage(std::string_view bytes, const DecodeLimits& limits) {
  switch (SniffImage(bytes)) {
    case ImageFormat::PNG:
      return pngDecode<Image>(bytes, limits, false);
    case ImageFormat::JPEG:
      return jpegDecode(bytes, limits, false, nullptr);
    case ImageFormat::GIF:
      return gifDecode(bytes, limits, false, nullptr);
    case ImageFormat::Unknown:
      break;
  }
  return Fail("unknown picture format (not PNG, JPEG or GIF)", base::ErrorKind::Invalid);
}

base::Result<GrayImage> DecodeGray(std::string_view bytes, const DecodeLimits& limits) {
  if (SniffImage(bytes) == ImageFormat::PNG) {
    PngJob j;
    PngGuard guard{&j};
    auto hd = pngOpen(j, bytes);
    if (!hd) return Fail(hd.error());
    if (hd->gray8) return pngDecode<GrayImage>(bytes, limits, true);
  }
  auto rgba = DecodeImage(bytes, limits);
  if (!rgba) return Fail(rgba.error());
  GrayImage g;
  g.w = rgba->w;
  g.h = rgba->h;
  g.pix.resize(size_t(g.w) * size_t(g.h));
  for (size_t i = 0; i < g.pix.size(); ++i) g.pix[i] = lumaOf(&rgba->pix[i * 4]);
  return g;
}

}  // namespace vantorel::gfx
