// The pad's own background pictures (the dark and the bright theme behind its home screen):
// what the pad holds, conversion of any picture to the pad's indexed format, a kept copy of the
// pad's original, and restoring it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "gfx/image.h"

namespace vantorel::padbg {

struct Background {
  std::string name;
  std::string theme;
};
const std::vector<Background>& Backgrounds();

struct Info {
  std::string Name;
  std::string Theme;
  bool Exists = false;
  int W = 480;
  int H = 320;
  int Bits = 4;
  bool Backup = false;
  std::string Error;

  base::json::Value ToJSON() const;
};

// Writes bytes at a path relative to the pad's drive (forward slashes); true when written.
using Writer = std::function<base::Result<bool>(const std::string& path, std::string_view data)>;

std::vector<Info> Read(const std::string& driveRoot, const std::string& backupDir);

struct Converted {
  std::string lvgl;
  std::string png;  // what the pad will show
};
base::Result<Converted> Convert(std::string_view picture, int w, int h, int bits,
                                std::string_view fit, bool dither);
// "contain" fits the whole picture with bars in its edge colour; anything else covers the
// frame and crops at the centre.
gfx::Image Resize(const gfx::Image& pic, int w, int h, std::string_view fit);

base::Status Apply(const std::string& driveRoot, const std::string& backupDir,
                   const std::string& name, std::string_view data, const Writer& writer);
base::Status Restore(const std::string& driveRoot, const std::string& backupDir,
                     const std::string& name, const Writer& writer);
base::Result<std::string> Current(const std::string& driveRoot, const std::string& name);

}  // namespace vantorel::padbg
