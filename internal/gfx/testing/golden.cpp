/*
 * Compares rendered test pictures with golden PNG files. Matches reads the golden through ReadPNG
 * and checks the size, then every channel against the tolerance. On a mismatch it saves the actual
 * picture to a temporary folder. In update mode it writes the golden with WritePNG and skips the
 * comparison.
 */
#include "gfx/testing/golden.h"

#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/file.h"
#include "gfx/png.h"
#include "testutil/golden.h"

namespace vantorel::gfx::golden {

base::Result<Image> ReadPNG(std::string_view bytes) {
  png_image pi{};
  pi.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&pi, bytes.data(), bytes.size())) {
    return base::Fail(std::string("png: ") + pi.message);
  }
  // Set after the header is read, so the Image is sized from it and holds width x height x 4
  // bytes; stride 0 means packed rows.
  pi.format = PNG_FORMAT_RGBA;
  Image img(int(pi.width), int(pi.height));
  if (!png_image_finish_read(&pi, nullptr, img.pix.data(), 0, nullptr)) {
    // The message is held in the png_image, so it is copied before the struct is freed.
    std::string msg = pi.message;
    png_image_free(&pi);
    return base::Fail("png: " + msg);
  }
  return img;
}

std::string WritePNG(const Image& img) {
  auto png = EncodePNGRGBA(img);
  return png ? *png : std::string();
}

std::string Dir() { return std::string(VANTOREL_SOURCE_DIR) + "/internal/gfx/testdata/golden"; }

::testing::AssertionResult Matches(const Image& img, std::string_view name, int tolerance) {
  const std::string path = Dir() + "/" + std::string(name) + ".png";
  if (testutil::UpdateGolden()) {
    if (auto st = base::WriteFileAtomic(path, WritePNG(img), 0644); !st) {
      return ::testing::AssertionFailure() << "writing " << path << ": " << st.error().What();
    }
    return ::testing::AssertionSuccess() << "rewrote " << path;
  }
  auto bytes = base::ReadFile(path);
  if (!bytes) {
    return ::testing::AssertionFailure() << "no golden " << path << " (" << bytes.error().What()
                                         << "); run with VANTOREL_UPDATE_GOLDEN=1 to create it";
  }
  auto want = ReadPNG(*bytes);
  if (!want) return ::testing::AssertionFailure() << path << ": " << want.error().What();

  std::ostringstream why;
  if (want->w != img.w || want->h != img.h) {
    why << "size " << img.w << "x" << img.h << ", golden " << want->w << "x" << want->h;
  } else {
    int worst = 0;
    size_t bad = 0, first = 0;
    // bad counts channels over the tolerance, not pixels, and first keeps the index of the first
    // such channel.
    for (size_t i = 0; i < img.pix.size(); ++i) {
      int d = std::abs(int(img.pix[i]) - int(want->pix[i]));
      if (d > tolerance) {
        if (bad++ == 0) first = i;
        worst = std::max(worst, d);
      }
    }
    if (bad == 0) return ::testing::AssertionSuccess();
    // A channel index divided by 4 is the pixel: at width 96, channel 1000 is pixel 250, at (58,
    // 2).
    const size_t px = first / 4;
    why << bad << " channels differ by more than " << tolerance << " (worst " << worst
        << "), first at pixel (" << px % size_t(img.w) << ", " << px / size_t(img.w) << ")";
  }
  auto dir = std::filesystem::temp_directory_path() / "vantorel-golden";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::string actual = (dir / (std::string(name) + ".png")).string();
  std::ofstream(actual, std::ios::binary) << WritePNG(img);
  return ::testing::AssertionFailure()
         << name << ": " << why.str() << "; actual picture in " << actual;
}

}  // namespace vantorel::gfx::golden
