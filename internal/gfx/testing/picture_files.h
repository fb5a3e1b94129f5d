// Picture files written by the real encoders, for the decoder's tests and benchmarks, and PNG
// files taken apart with zlib, for the encoder's.
#pragma once

#include <png.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace vantorel::gfx::pictures {

// How a JPEG lays out its scans.
enum class JpegScans {
  Sequential,
  Progressive,  // libjpeg's usual progression
  // RGB only: one DC scan, then every AC coefficient of every component in a scan of its own
  // (190 scans).
  OneCoefficientEach,
};

struct JpegSpec {
  int w = 0, h = 0;
  int comps = 3;    // 1: grey, 3: RGB
  int quality = 0;  // 0: libjpeg's default
  JpegScans scans = JpegScans::Sequential;
};

// A JPEG whose rows of w × comps samples are filled in order by fill(y, row).
std::string WriteJpeg(const JpegSpec& spec, const std::function<void(int y, uint8_t* row)>& fill);

// A w × h RGBA PNG of one flat colour, written row by row by libpng; at 16 bits a 4000 × 4000
// one packs into about 130 KB.
std::string FlatPng(int w, int h, int depth);

// Makes libpng write into out.
void PngWritesTo(png_structp png, std::string& out);

// A PNG's chunks by type, the pieces of a repeated type (IDAT) joined in order.
std::map<std::string, std::string> PNGChunks(std::string_view png);
// Its image data inflated with zlib: each row's filter byte and its bytes; "bad image data" when
// the stream does not inflate.
std::string ImageData(std::string_view png);

}  // namespace vantorel::gfx::pictures
