/*
 * Builds picture files in memory for decoder tests. WriteJpeg makes JPEGs with libjpeg in a chosen
 * scan layout and FlatPng makes flat PNGs with libpng. Other helpers split a PNG into its chunks
 * and inflate its image data with zlib. PngWritesTo points libpng output into a std::string, and
 * ImageData inflates the IDAT bytes that PNGChunks gathers.
 */
#include "gfx/testing/picture_files.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <zlib.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vantorel::gfx::pictures {

std::string WriteJpeg(const JpegSpec& spec, const std::function<void(int y, uint8_t* row)>& fill) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  // Errors go to libjpeg's standard manager, whose default exit handler ends the process instead
  // of returning.
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // libjpeg allocates buf and sets size while compressing; the bytes are copied into the result
  // and then released with free.
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = JDIMENSION(spec.w);
  c.image_height = JDIMENSION(spec.h);
  c.input_components = spec.comps;
  c.in_color_space = spec.comps == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  // A quality of 0 or less keeps the library default.
  if (spec.quality > 0) jpeg_set_quality(&c, spec.quality, TRUE);
  std::vector<jpeg_scan_info> script;
  switch (spec.scans) {
    case JpegScans::Sequential:
      break;
    case JpegScans::Progressive:
      jpeg_simple_progression(&c);
      break;
    case JpegScans::OneCoefficientEach:
      // One interleaved DC scan of components 0..2, then one AC scan per component for each
      // coefficient 1..63: 1 + 3 x 63 = 190 scans, naming three components.
      script.push_back(jpeg_scan_info{3, {0, 1, 2, 0}, 0, 0, 0, 0});
      for (int comp = 0; comp < 3; ++comp) {
        for (int k = 1; k < 64; ++k) {
          script.push_back(jpeg_scan_info{1, {comp, 0, 0, 0}, k, k, 0, 0});
        }
      }
      // script stays in scope until the function returns, so scan_info remains valid throughout
      // compression.
      c.scan_info = script.data();
      c.num_scans = int(script.size());
      break;
  }
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(spec.w) * size_t(spec.comps));
  while (c.next_scanline < c.image_height) {
    // fill writes row next_scanline as w x comps bytes, and one row is handed over per call.
    fill(int(c.next_scanline), row.data());
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), size);
  std::free(buf);
  return out;
}

namespace {

void appendPng(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), n);
}
void flushPng(png_structp) {}

}  // namespace

void PngWritesTo(png_structp png, std::string& out) {
  png_set_write_fn(png, &out, appendPng, flushPng);
}

std::string FlatPng(int w, int h, int depth) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  PngWritesTo(png, out);
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), depth, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Every byte is 0x5A; depth 16 doubles the row to w x 8 bytes.
  std::vector<uint8_t> row(size_t(w) * 4 * size_t(depth / 8), 0x5A);
  for (int y = 0; y < h; ++y) png_write_row(png, row.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::map<std::string, std::string> PNGChunks(std::string_view png) {
  std::map<std::string, std::string> out;
  // Skips the 8-byte signature. Each chunk has a 4-byte big-endian length, a 4-byte type, the data
  // and a 4-byte CRC, so a 13-byte IHDR advances 25 bytes. Chunks of one type are joined, which
  // merges split IDATs.
  for (size_t i = 8; i + 12 <= png.size();) {
    const auto* b = reinterpret_cast<const uint8_t*>(png.data() + i);
    const size_t len = size_t(b[0]) << 24 | size_t(b[1]) << 16 | size_t(b[2]) << 8 | b[3];
    out[std::string(png.substr(i + 4, 4))] += png.substr(i + 8, len);
    i += 12 + len;
  }
  return out;
}

std::string ImageData(std::string_view png) {
  std::string idat = PNGChunks(png)["IDAT"], out;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return "bad image data";
  z.next_in = reinterpret_cast<Bytef*>(idat.data());
  z.avail_in = uInt(idat.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    // Each round makes room for 64 KiB past what has been written, until inflate reports the end
    // or an error.
    out.resize(z.total_out + (1 << 16));
    z.next_out = reinterpret_cast<Bytef*>(out.data() + z.total_out);
    z.avail_out = uInt(out.size() - z.total_out);
    rc = inflate(&z, Z_NO_FLUSH);
  }
  out.resize(z.total_out);
  inflateEnd(&z);
  // Any end other than Z_STREAM_END, such as truncated data, returns the same "bad image data"
  // text.
  return rc == Z_STREAM_END ? out : "bad image data";
}

}  // namespace vantorel::gfx::pictures
