// The program's icon: written into the data folder at each start (the tray and shortcuts name
// the file) and handed to the tray as pixmaps, which is what a panel draws.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "winui/winui.h"

namespace vantorel::app {

// Every size in an icon file whose images are PNGs, as ARGB32 pixmaps, smallest first.
base::Result<std::vector<winui::IconPixmap>> IconPixmaps(std::string_view ico);

// Writes <dir>/studio.ico from the UI's own copy and returns its pixmaps (none when the icon
// cannot be read; the tray then shows the file's name only).
std::vector<winui::IconPixmap> WriteIcon(const std::string& dir);

}  // namespace vantorel::app
