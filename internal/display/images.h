// The picture library: users' uploaded pictures kept as PNG files in one folder under safe,
// unique names, listed with their sizes, and fitted into a widget's box.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "gfx/image.h"

namespace vantorel::base::json {
class Value;
}

namespace vantorel::display {

// Pictures wider or taller than this are refused.
inline constexpr int kMaxPictureSide = 4000;

// The size the library keeps of a w × h upload: larger pictures are scaled down to what still
// covers twice the pad's screen, the long side at most 1920; smaller ones stay as they are.
struct KeptSize {
  int W = 0;
  int H = 0;
};
KeptSize LibraryKeeps(int w, int h);

struct ImageInfo {
  std::string Name;  // file name with its ".png"
  int64_t W = 0;
  int64_t H = 0;
  int64_t Size = 0;  // bytes

  bool operator==(const ImageInfo&) const = default;
};

base::json::Value ImageInfoToJSON(const ImageInfo& info);

class ImageLib {
 public:
  // The folder must exist.
  explicit ImageLib(std::string dir);
  ImageLib(const ImageLib&) = delete;
  ImageLib& operator=(const ImageLib&) = delete;

  // Stores an uploaded PNG, JPEG or GIF as PNG under a free name made from the upload's name.
  base::Result<ImageInfo> Add(std::string_view name, std::string_view bytes);
  base::Status Delete(std::string_view name);
  // The full path of a library picture, or empty when the name is bad or names no regular file
  // (a link, even one to a picture, is not served).
  std::string Path(std::string_view name);
  // Every regular ".png" file of the folder (any letter case; links left out), sorted by name
  // byte by byte.
  std::vector<ImageInfo> List();

  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::mutex mu_;  // around every access to the folder
};

// A file-name stem of ASCII letters, digits and "-", at most 40 bytes; "image" when nothing is
// left. Also makes the ids of user web data sources.
std::string SafeBase(std::string_view name);

// The picture scaled into exactly w × h pixels: "cover" crops, "stretch" distorts, anything else
// ("contain") keeps the whole picture on a transparent margin.
gfx::Image Fit(const gfx::Image& pic, int w, int h, std::string_view mode);

}  // namespace vantorel::display
