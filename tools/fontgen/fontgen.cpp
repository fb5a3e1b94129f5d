// Renders the 108 characters of the embedded font in three weights at the base size into one
// 8-bit grey atlas PNG and the metrics JSON that internal/gfx carries. Kerning is measured by
// shaping each ASCII pair with HarfBuzz, so it reflects the face's GPOS tables.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "base/text.h"

namespace {

using vantorel::base::json::Object;
using vantorel::base::json::Value;

// The pixel size of the em, and the scale for every font-unit value (value × kBase / upem): 1000
// units in a 2000-unit em become 56 px.
constexpr int kBase = 112;
// The width is fixed; the height follows from the shelf packing.
constexpr int kAtlasWidth = 2048;
constexpr int kGap = 1;  // empty atlas pixels between glyph boxes

struct WeightFile {
  const char* name;
  const char* file;
};
// Each weight's position here is the index stored in Bitmap::weight and used for kerns and asc;
// name is its key in metrics.json.
constexpr WeightFile kWeights[] = {
    {"medium", "Inter-Medium.otf"},
    {"bold", "Inter-Bold.otf"},
    {"black", "Inter-Black.otf"},
};

// The 95 printable ASCII characters 32–126 plus 13 symbols make the 108 characters.
std::vector<char32_t> charset() {
  std::vector<char32_t> cs;
  for (char32_t c = 32; c <= 126; ++c) cs.push_back(c);
  for (char32_t c : {0x00B0, 0x00B7, 0x00D7, 0x2013, 0x2014, 0x2022, 0x2026, 0x2190, 0x2191, 0x2192,
                     0x2193, 0x25B2, 0x25BC}) {
    cs.push_back(c);
  }
  return cs;
}

std::string utf8(char32_t c) {
  std::string s;
  vantorel::base::AppendRune(s, c);
  return s;
}

// 7.456 becomes 7.46.
double round2(double v) { return std::round(v * 100.0) / 100.0; }

struct Bitmap {
  int weight = 0;
  char32_t cp = 0;
  int w = 0, h = 0;
  // The bitmap's top-left corner relative to the pen on the baseline; by is -bitmap_top, so it is
  // negative above the baseline.
  int bx = 0, by = 0;
  double adv = 0;
  std::vector<uint8_t> pix;
  int x = 0, y = 0;  // place in the atlas
};

// Exits at once, without freeing the FreeType or HarfBuzz objects.
[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "fontgen: %s\n", msg.c_str());
  std::exit(1);
}

struct Face {
  FT_Face ft = nullptr;
  hb_font_t* hb = nullptr;
  int upem = 0;
};

Face openFace(FT_Library lib, const std::string& path) {
  Face f;
  if (FT_New_Face(lib, path.c_str(), 0, &f.ft) != 0) die("cannot open " + path);
  // A width of 0 makes FreeType use the height for both, so glyphs render at kBase pixels per em.
  if (FT_Set_Pixel_Sizes(f.ft, 0, kBase) != 0) die("cannot size " + path);
  hb_blob_t* blob = hb_blob_create_from_file_or_fail(path.c_str());
  if (blob == nullptr) die("cannot read " + path);
  // The blob and face are destroyed right after use because the face and font hold their own
  // references.
  hb_face_t* face = hb_face_create(blob, 0);
  hb_blob_destroy(blob);
  f.upem = int(hb_face_get_upem(face));
  f.hb = hb_font_create(face);
  hb_face_destroy(face);
  // With the scale equal to upem, every HarfBuzz advance and offset is in font units, and callers
  // scale it by kBase / upem.
  hb_font_set_scale(f.hb, f.upem, f.upem);  // positions in font units
  return f;
}

// The advance change between two characters when shaped together with kerning only: no
// ligatures or contextual forms, which would replace the glyphs the atlas holds.
bool pairKern(const Face& f, char32_t a, char32_t b, double* out) {
  static const char* kFeatures[] = {"kern", "-liga", "-clig", "-dlig", "-calt", "-case"};
  hb_feature_t feats[std::size(kFeatures)];
  for (size_t i = 0; i < std::size(kFeatures); ++i) {
    hb_feature_from_string(kFeatures[i], -1, &feats[i]);
  }
  hb_buffer_t* buf = hb_buffer_create();
  uint32_t cps[2] = {uint32_t(a), uint32_t(b)};
  // Only the two code points are added, so shaping sees exactly the pair with no surrounding
  // context.
  hb_buffer_add_utf32(buf, cps, 2, 0, 2);
  hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
  hb_buffer_set_script(buf, HB_SCRIPT_LATIN);
  hb_buffer_set_language(buf, hb_language_from_string("en", -1));
  hb_shape(f.hb, buf, feats, unsigned(std::size(feats)));
  unsigned n = 0;
  hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
  hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
  // A pair counts only when shaping yields the same two glyphs FreeType maps the characters to,
  // with the second not shifted sideways; otherwise nothing is recorded.
  bool ok = n == 2 && info[0].codepoint == FT_Get_Char_Index(f.ft, a) &&
            info[1].codepoint == FT_Get_Char_Index(f.ft, b) && pos[1].x_offset == 0;
  if (ok) {
    // Kerning shows up as a change in the first glyph's advance. With upem 2000, a shaped 1200
    // against a nominal 1300 gives -100 × 112 / 2000 = -5.6 px.
    double shaped = pos[0].x_advance;
    double nominal = hb_font_get_glyph_h_advance(f.hb, info[0].codepoint);
    *out = (shaped - nominal) * kBase / f.upem;
  }
  // info and pos belong to the buffer, so they are read before it is destroyed.
  hb_buffer_destroy(buf);
  return ok;
}

void writePNG(const std::string& path, int w, int h, const std::vector<uint8_t>& pix) {
  FILE* fp = std::fopen(path.c_str(), "wb");
  if (fp == nullptr) die("cannot write " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by longjmp back to here, and die then exits.
  if (setjmp(png_jmpbuf(png))) die("png write failed");
  png_init_io(png, fp);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Each row is w bytes of 8-bit grey taken from the packed atlas.
  for (int y = 0; y < h; ++y) png_write_row(png, pix.data() + size_t(y) * w);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(fp);
}

}  // namespace

int main(int argc, char** argv) {
  std::string fontDir = "/usr/share/fonts/opentype/inter";
  std::string outDir = ".";
  double minKern = 1.0;  // pixels at the base size; smaller pairs are invisible at pad sizes
  // Options come in pairs. A trailing key without a value is ignored, and any unknown key exits
  // with the usage text.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--fonts") {
      fontDir = argv[i + 1];
    } else if (k == "--out") {
      outDir = argv[i + 1];
    } else if (k == "--min-kern") {
      // atof gives 0 for non-numeric text, and 0 keeps every pair pairKern accepts, including zero
      // ones.
      minKern = std::atof(argv[i + 1]);
    } else {
      die("usage: fontgen [--fonts DIR] [--out DIR] [--min-kern PX]");
    }
  }

  FT_Library lib;
  if (FT_Init_FreeType(&lib) != 0) die("freetype init failed");
  const auto cs = charset();

  std::vector<Bitmap> glyphs;
  Object weights;
  std::vector<Object> kerns(std::size(kWeights));
  // One ascent/descent pair in pixels per weight; descent is made positive because FreeType's
  // descender is negative.
  std::vector<std::pair<int, int>> asc(std::size(kWeights));
  for (size_t wi = 0; wi < std::size(kWeights); ++wi) {
    Face f = openFace(lib, fontDir + "/" + kWeights[wi].file);
    asc[wi] = {int(std::lround(double(f.ft->ascender) * kBase / f.upem)),
               int(std::lround(double(-f.ft->descender) * kBase / f.upem))};
    for (char32_t c : cs) {
      FT_UInt gid = FT_Get_Char_Index(f.ft, c);
      // Every weight must contain every character; a missing one stops the run.
      if (gid == 0) die("face lacks U+" + std::to_string(uint32_t(c)));
      // The outline is rendered unhinted into an 8-bit coverage bitmap in the glyph slot.
      if (FT_Load_Glyph(f.ft, gid, FT_LOAD_NO_HINTING | FT_LOAD_RENDER) != 0) {
        die("cannot render U+" + std::to_string(uint32_t(c)));
      }
      FT_GlyphSlot g = f.ft->glyph;
      Bitmap b;
      b.weight = int(wi);
      b.cp = c;
      // Taken from HarfBuzz, the same source as the nominal advance in pairKern, so the kerning
      // and advance values agree.
      b.adv = round2(double(hb_font_get_glyph_h_advance(f.hb, gid)) * kBase / f.upem);
      b.w = int(g->bitmap.width);
      b.h = int(g->bitmap.rows);
      if (b.w > 0 && b.h > 0) {
        b.bx = g->bitmap_left;
        b.by = -g->bitmap_top;
        b.pix.resize(size_t(b.w) * b.h);
        for (int y = 0; y < b.h; ++y) {
          // Copied row by row because the FreeType pitch can differ from the width, while pix rows
          // are exactly w bytes.
          std::memcpy(b.pix.data() + size_t(y) * b.w, g->bitmap.buffer + y * g->bitmap.pitch,
                      size_t(b.w));
        }
      } else {
        // A glyph without pixels, such as the space, keeps only its advance; w = 0 keeps it out of
        // the packing.
        b.w = b.h = 0;
      }
      glyphs.push_back(std::move(b));
    }
    // The space is left out, so 94 × 94 = 8836 pairs are shaped per weight.
    for (char32_t a = 33; a <= 126; ++a) {
      for (char32_t b = 33; b <= 126; ++b) {
        double k = 0;
        // Keeps pairs whose kerning is at least minKern pixels in either direction, keyed by the
        // two characters' text.
        if (pairKern(f, a, b, &k) && std::fabs(k) >= minKern) {
          kerns[wi].Set(utf8(a) + utf8(b), Value(round2(k)));
        }
      }
    }
    // Each face is closed before the next weight opens; its bitmaps are already copied.
    hb_font_destroy(f.hb);
    FT_Done_Face(f.ft);
  }

  // Shelf packing, tallest first.
  std::vector<Bitmap*> order;
  for (auto& b : glyphs) {
    if (b.w > 0) order.push_back(&b);
  }
  // Sorts by height, then width, both descending; stable_sort keeps ties in render order, so the
  // atlas is the same every run.
  std::stable_sort(order.begin(), order.end(), [](const Bitmap* a, const Bitmap* b) {
    return a->h != b->h ? a->h > b->h : a->w > b->w;
  });
  int x = 0, y = 0, shelf = 0;
  for (Bitmap* b : order) {
    // When the glyph would pass the right edge, a new shelf starts kGap below the current shelf's
    // tallest glyph: a 120 px shelf at y starts the next at y + 121.
    if (x + b->w > kAtlasWidth) {
      y += shelf + kGap;
      x = 0;
      shelf = 0;
    }
    b->x = x;
    b->y = y;
    x += b->w + kGap;
    shelf = std::max(shelf, b->h);
  }
  // The last shelf adds its height with no gap; the zeroed buffer leaves gaps and unused space
  // black.
  const int atlasH = y + shelf;
  std::vector<uint8_t> atlas(size_t(kAtlasWidth) * atlasH, 0);
  for (const Bitmap* b : order) {
    for (int r = 0; r < b->h; ++r) {
      std::memcpy(atlas.data() + size_t(b->y + r) * kAtlasWidth + b->x,
                  b->pix.data() + size_t(r) * b->w, size_t(b->w));
    }
  }

  for (size_t wi = 0; wi < std::size(kWeights); ++wi) {
    Object gs;
    for (const auto& b : glyphs) {
      if (b.weight != int(wi)) continue;
      // Empty glyphs are written with x, y, w, h, bx and by all 0 and only their advance set.
      gs.Set(utf8(b.cp), vantorel::base::json::Record({{"adv", b.adv},
                                                       {"x", b.x},
                                                       {"y", b.y},
                                                       {"w", b.w},
                                                       {"h", b.h},
                                                       {"bx", b.bx},
                                                       {"by", b.by}}));
    }
    std::printf("%s: %zu glyphs, %zu kerning pairs\n", kWeights[wi].name, gs.size(),
                kerns[wi].size());
    Object w(true);
    w.Append("ascent", Value(asc[wi].first));
    w.Append("descent", Value(asc[wi].second));
    w.Append("glyphs", Value(std::move(gs)));
    w.Append("kern", Value(std::move(kerns[wi])));
    weights.Set(kWeights[wi].name, Value(std::move(w)));
  }
  Object root(true);
  root.Append("base", Value(kBase));
  root.Append("weights", Value(std::move(weights)));
  vantorel::base::json::EncodeOptions opts;
  opts.escape_html = false;
  std::string json = vantorel::base::json::Encode(Value(std::move(root)), opts);
  json += "\n";

  // The PNG is written first, so a PNG failure exits before metrics.json is touched.
  writePNG(outDir + "/atlas.png", kAtlasWidth, atlasH, atlas);
  auto st = vantorel::base::WriteFileAtomic(outDir + "/metrics.json", json, 0644);
  if (!st) die(st.error().What());
  std::printf("atlas %dx%d, metrics %zu bytes\n", kAtlasWidth, atlasH, json.size());
  // Only reached on success; the die paths exit without it.
  FT_Done_FreeType(lib);
  return 0;
}
