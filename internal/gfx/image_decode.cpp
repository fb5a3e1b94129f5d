#include "gfx/image_decode.h"

#include <fmt/core.h>
#include <gif_lib.h>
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
#include <vector>

namespace vantorel::gfx {
namespace {

using base::Fail;
using base::Result;

constexpr char kPngSig[] = "\x89PNG\r\n\x1a\n";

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
  if (n > j->size - j->pos) png_error(png, "unexpected end of data");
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
  return true;
}

// Sets the transforms and reads all rows. gray8 keeps the file's 8-bit grey samples untouched.
bool pngReadRows(PngJob* j, bool gray8, png_bytep* rows) {
  if (setjmp(png_jmpbuf(j->png))) return false;
  if (!gray8) {
    png_set_expand(j->png);
    png_set_strip_16(j->png);
    png_set_gray_to_rgb(j->png);
    png_set_add_alpha(j->png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(j->png);
  png_read_update_info(j->png, j->info);
  const size_t want = gray8 ? size_t(j->w) : size_t(j->w) * 4;
  if (png_get_rowbytes(j->png, j->info) != want) png_error(j->png, "unexpected row size");
  png_read_image(j->png, rows);
  return true;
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
  if (!pngReadInfo(&j)) return Fail(std::string("png: ") + j.err, base::ErrorKind::Invalid);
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
  const bool gray8 = want_gray && hd->gray8;
  const size_t bpp = gray8 ? 1 : 4;
  Out img;
  img.w = hd->w;
  img.h = hd->h;
  img.pix.assign(size_t(hd->w) * size_t(hd->h) * bpp, 0);
  std::vector<png_bytep> rows(size_t(hd->h));
  for (int y = 0; y < hd->h; ++y)
    rows[size_t(y)] = img.pix.data() + size_t(y) * size_t(hd->w) * bpp;
  if (!pngReadRows(&j, gray8, rows.data())) {
    return Fail(std::string("png: ") + j.err, base::ErrorKind::Invalid);
  }
  return img;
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
  char err[JMSG_LENGTH_MAX] = {};
};

void jpegErrorExit(j_common_ptr c) {
  auto* j = reinterpret_cast<JpegJob*>(c->client_data);
  (*c->err->format_message)(c, j->err);
  std::longjmp(j->jump, 1);
}

void jpegMessage(j_common_ptr, int) {}

// Progressive files can carry thousands of tiny scans that cost time but add nothing.
void jpegProgress(j_common_ptr c) {
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->is_decompressor && d->input_scan_number > 500) {
    auto* j = reinterpret_cast<JpegJob*>(c->client_data);
    std::snprintf(j->err, sizeof j->err, "too many scans");
    std::longjmp(j->jump, 1);
  }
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

bool jpegReadRows(JpegJob* j, unsigned char* out) {
  if (setjmp(j->jump)) return false;
  const J_COLOR_SPACE in = j->cinfo.jpeg_color_space;
  j->cmyk = in == JCS_CMYK || in == JCS_YCCK;
  j->cinfo.out_color_space = j->cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&j->cinfo);
  if (j->cinfo.output_components != 4) {
    std::snprintf(j->err, sizeof j->err, "unexpected output components");
    return false;
  }
  const size_t stride = size_t(j->cinfo.output_width) * 4;
  while (j->cinfo.output_scanline < j->cinfo.output_height) {
    JSAMPROW row = out + size_t(j->cinfo.output_scanline) * stride;
    if (jpeg_read_scanlines(&j->cinfo, &row, 1) != 1) break;
  }
  // A truncated file leaves its missing rows as libjpeg filled them; the rest is ignored.
  jpeg_abort_decompress(&j->cinfo);
  return true;
}

Result<Image> jpegDecode(std::string_view bytes, const DecodeLimits& lim, bool header_only,
                         ImageSize* size) {
  auto* j = new JpegJob();  // large (jmp_buf, message buffer): keep it off the stack
  std::unique_ptr<JpegJob> own(j);
  JpegGuard guard{j};
  if (!jpegReadHeader(j, reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<unsigned long>(bytes.size()))) {
    return Fail(std::string("jpeg: ") + j->err, base::ErrorKind::Invalid);
  }
  const int w = int(j->cinfo.image_width), h = int(j->cinfo.image_height);
  if (size) *size = ImageSize{w, h, ImageFormat::JPEG};
  if (header_only) return Image();
  if (auto st = checkSize(w, h, lim); !st) return Fail(st.error());
  Image img(w, h);
  if (!jpegReadRows(j, img.pix.data())) {
    return Fail(std::string("jpeg: ") + j->err, base::ErrorKind::Invalid);
  }
  if (int(j->cinfo.output_width) != w || int(j->cinfo.output_height) != h) {
    return Fail("jpeg: unexpected output size", base::ErrorKind::Invalid);
  }
  if (j->cmyk) {
    // Adobe writes CMYK inverted, which is what nearly every CMYK file is.
    const bool inverted = j->cinfo.saw_Adobe_marker;
    for (size_t i = 0; i < img.pix.size(); i += 4) {
      uint8_t* p = &img.pix[i];
      int c = p[0], m = p[1], yy = p[2], k = p[3];
      if (!inverted) c = 255 - c, m = 255 - m, yy = 255 - yy, k = 255 - k;
      p[0] = uint8_t(c * k / 255);
      p[1] = uint8_t(m * k / 255);
      p[2] = uint8_t(yy * k / 255);
      p[3] = 255;
    }
  }
  return img;
}

// ---------------------------------------------------------------------------------------------
// GIF through giflib, which reports errors as codes; only the first frame is read.

struct GifSource {
  const unsigned char* data;
  size_t size;
  size_t pos;
};

int gifRead(GifFileType* gif, GifByteType* out, int n) {
  auto* s = static_cast<GifSource*>(gif->UserData);
  if (n <= 0) return 0;
  size_t take = std::min(size_t(n), s->size - s->pos);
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

base::Error gifError(int code) {
  const char* msg = GifErrorString(code);
  return base::Error(std::string("gif: ") + (msg ? msg : "unknown error"),
                     base::ErrorKind::Invalid);
}

Result<Image> gifDecode(std::string_view bytes, const DecodeLimits& lim, bool header_only,
                        ImageSize* size) {
  GifSource src{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
  int err = 0;
  GifFileType* gif = DGifOpen(&src, gifRead, &err);
  if (!gif) return Fail(gifError(err));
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
    if (DGifGetRecordType(gif, &rec) == GIF_ERROR) return Fail(gifError(gif->Error));
    if (rec == TERMINATE_RECORD_TYPE)
      return Fail("gif: no picture in the file", base::ErrorKind::Invalid);
    if (rec == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return Fail(gifError(gif->Error));
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return Fail(gifError(gif->Error));
      }
      continue;
    }
    if (rec != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return Fail(gifError(gif->Error));
    const GifImageDesc& d = gif->Image;
    if (auto st = checkSize(d.Width, d.Height, lim); !st) return Fail(st.error());
    if (!screen_known) {
      sw = d.Left + d.Width;
      sh = d.Top + d.Height;
      if (auto st = checkSize(sw, sh, lim); !st) return Fail(st.error());
    }
    const ColorMapObject* cmap = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!cmap || !cmap->Colors) return Fail("gif: no colour table", base::ErrorKind::Invalid);
    Image img(sw, sh);
    std::vector<GifPixelType> line(size_t(d.Width));
    // Interlaced frames arrive in four passes: rows 0, 4, 2, 1 apart by 8, 8, 4, 2.
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    auto put = [&](int row) {
      const int y = d.Top + row;
      if (y < 0 || y >= sh) return;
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
    };
    if (d.Interlace) {
      for (int pass = 0; pass < 4; ++pass) {
        for (int row = kStart[pass]; row < d.Height; row += kStep[pass]) {
          if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR)
            return Fail(gifError(gif->Error));
          put(row);
        }
      }
    } else {
      for (int row = 0; row < d.Height; ++row) {
        if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return Fail(gifError(gif->Error));
        put(row);
      }
    }
    return img;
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
