// Arbitrary uploads through the picture library: every upload is stored whole and readable, or
// refused with one of its two errors; nothing over the size limit reaches the folder.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/file.h"
#include "display/images.h"
#include "gfx/image_decode.h"

namespace {
using namespace vantorel;

// The library and its temporary folder are made on the first call and shared by every later run;
// the pointer is never freed.
display::ImageLib& lib() {
  static display::ImageLib* l = [] {
    char tmpl[] = "/tmp/piclib_fuzz.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) __builtin_trap();
    return new display::ImageLib(tmpl);
  }();
  return *l;
}

// SafeBase must give a stem of 1 to 40 ASCII letters, digits or hyphens, even for an empty or
// hostile name.
void checkStem(const std::string& stem) {
  if (stem.empty() || stem.size() > 40) __builtin_trap();
  for (char c : stem) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // The first byte says how much of the input is the upload's name.
  const size_t nameLen = in.empty() ? 0 : std::min<size_t>(uint8_t(in[0]) % 48, in.size() - 1);
  const std::string_view name = in.empty() ? in : in.substr(1, nameLen);
  const std::string_view bytes = in.empty() ? in : in.substr(1 + nameLen);
  const std::string stem = display::SafeBase(name);
  checkStem(stem);

  auto added = lib().Add(name, bytes);
  // Only two refusals are accepted: the exact size message, or a text starting with the
  // unreadable-picture prefix (rfind at 0 tests a prefix).
  if (!added) {
    const std::string what = added.error().What();
    if (what != "picture is larger than 4000 pixels" &&
        what.rfind("not a picture I can read (PNG, JPEG or GIF): ", 0) != 0) {
      __builtin_trap();
    }
    return 0;
  }
  const display::ImageInfo& info = *added;
  if (info.W < 1 || info.H < 1 || info.W > 4000 || info.H > 4000) __builtin_trap();
  // Whatever format came in, the stored name starts with the stem and ends in ".png".
  if (info.Name.rfind(stem, 0) != 0 || info.Name.size() < 4 ||
      info.Name.substr(info.Name.size() - 4) != ".png") {
    __builtin_trap();
  }
  const std::string path = lib().Path(info.Name);
  if (path.empty()) __builtin_trap();
  auto stored = base::ReadFile(path);
  // The recorded size must match the bytes actually on disk.
  if (!stored || int64_t(stored->size()) != info.Size) __builtin_trap();
  auto pic = gfx::DecodeImage(*stored);
  if (!pic || pic->w != info.W || pic->h != info.H) __builtin_trap();
  // Each fit mode must give exactly 7 × 5 RGBA pixels.
  for (const char* mode : {"contain", "cover", "stretch"}) {
    gfx::Image fit = display::Fit(*pic, 7, 5, mode);
    if (fit.w != 7 || fit.h != 5 || fit.pix.size() != 7 * 5 * 4) __builtin_trap();
  }
  bool listed = false;
  for (const auto& i : lib().List()) listed = listed || i == info;
  if (!listed) __builtin_trap();
  // Once deleted, the name no longer has a path.
  if (!lib().Delete(info.Name) || !lib().Path(info.Name).empty()) __builtin_trap();
  return 0;
}
