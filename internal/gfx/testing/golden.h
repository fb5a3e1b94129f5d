// Golden pictures for the gfx tests: pictures compared within ±1 per channel against PNGs under
// internal/gfx/testdata/golden/. Regenerate deliberately with VANTOREL_UPDATE_GOLDEN=1 and look
// at every changed file before committing it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "gfx/image.h"

namespace vantorel::gfx::golden {

// Any PNG as straight RGBA (palette, grey and 16-bit forms expanded), read with libpng.
base::Result<Image> ReadPNG(std::string_view bytes);
// A lossless straight RGBA PNG.
std::string WritePNG(const Image& img);

// A PNG's chunks by type, the pieces of a repeated type (IDAT) joined in order.
std::map<std::string, std::string> PNGChunks(std::string_view png);
// Its image data inflated with zlib: each row's filter byte and its bytes; "bad image data" when
// the stream does not inflate.
std::string ImageData(std::string_view png);

// The folder holding the golden files.
std::string Dir();

// Passes when img matches <Dir()>/<name>.png within tolerance on every channel. On a mismatch
// the actual picture is written to the temporary folder and named in the message. With
// VANTOREL_UPDATE_GOLDEN=1 the golden file is rewritten instead.
::testing::AssertionResult Matches(const Image& img, std::string_view name, int tolerance = 1);

}  // namespace vantorel::gfx::golden
