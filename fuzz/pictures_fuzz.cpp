// The picture cache reads index.json from disk at start and decodes album art from whatever a
// media player hands over: neither may crash or hang on arbitrary bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/file.h"
#include "display/picture_cache.h"

namespace {

const std::string& dir() {
  static const std::string d = [] {
    char tmpl[] = "/tmp/pictures-fuzz-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    if (made == nullptr) std::abort();
    return std::string(made);
  }();
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantorel;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!base::WriteFileAtomic(dir() + "/index.json", bytes, 0644)) return 0;
  display::PictureCache c(dir());
  c.SetFormat(size % 2 == 0 ? "png" : "bin");
  (void)c.lookup(bytes.substr(0, 16));
  // Distinct hashes, so the art is decoded every time rather than found by key.
  (void)c.CoverPicture(bytes, std::to_string(size) + bytes.substr(0, 8), 40, "#102030");
  return 0;
}
