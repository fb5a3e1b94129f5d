// Golden pictures for the gfx tests: pictures compared within ±1 per channel against PNGs under
// internal/gfx/testdata/golden/. Regenerate deliberately with VANTOREL_UPDATE_GOLDEN=1 and look
// at every changed file before committing it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "gfx/image.h"

namespace vantorel::gfx::golden {

// Any PNG as straight RGBA (palette, grey and 16-bit forms expanded), read with libpng.
base::Result<Image> ReadPNG(std::string_view bytes);
// A lossless straight RGBA PNG.
std::string WritePNG(const Image& img);

// The folder holding the golden files.
std::string Dir();

// Passes when img matches <Dir()>/<name>.png within tolerance on every channel. On a mismatch
// the actual picture is written to the temporary folder and named in the message. With
// VANTOREL_UPDATE_GOLDEN=1 the golden file is rewritten instead.
::testing::AssertionResult Matches(const Image& img, std::string_view name, int tolerance = 1);

}  // namespace vantorel::gfx::golden
