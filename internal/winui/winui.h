// The program's thin layer over the desktop shell: message boxes, the single-instance lock, the
// UI window in an app-mode browser, opening files and addresses, the autostart entry, the tray
// icon with its menu, the user's idle time and a warning beep.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace vantorel::winui {

// Shows a box and returns when the user closed it; without a desktop the text goes to standard
// error and the log.
void MessageBox(const std::string& title, const std::string& text, bool isError);

// True when this process now holds the per-user single-instance lock (kept until it ends), or
// when the lock cannot be used at all; false when another process holds it.
bool SingleInstance();
// The folder of the lock file: $XDG_RUNTIME_DIR, else a 0700 per-user folder under /tmp.
std::string RuntimeDir();

// Nothing to allow here: a browser brings its own window forward.
void AllowForeground();
void Beep();

// Opens the UI in its own browser window with the given profile folder.
base::Status OpenWindow(const std::string& url, const std::string& profile);
// Opens a file, folder or address with the desktop's default program.
base::Status OpenPath(const std::string& path);
// Writes or removes the per-user autostart entry.
base::Status SetAutostart(bool on);
// The autostart entry's file and its bytes for an executable path.
std::string AutostartPath();
std::string AutostartEntry(const std::string& exe);

struct MenuItem {
  std::string Label;  // empty: a separator
  std::function<bool()> Checked;
  std::function<void()> OnClick;
  // Said after the label while not empty: why the entry is not as last asked.
  std::function<std::string()> Note = {};
};

// One size of the tray icon: ARGB32 pixels in network byte order, row by row.
struct IconPixmap {
  int32_t w = 0;
  int32_t h = 0;
  std::string argb;
};

// Runs the tray until QuitTray; clicks and on-open run on tasks of their own. The panel draws
// the pixmaps; the icon file's path is named as well for hosts that read files.
base::Status RunTray(const std::string& iconPath, const std::string& tip,
                     std::function<void()> onOpen, std::vector<MenuItem> items,
                     std::vector<IconPixmap> pixmaps = {});
void SetTip(const std::string& text);
void QuitTray();
// The tip as the tray shows it: at most 127 UTF-16 units, never half a surrogate pair, ended by
// the first NUL.
std::string cutTip(std::string_view text);

// The time since the user's last keyboard or mouse input; 0 when unknown.
base::Duration IdleFor();
// Whether IdleFor has a source to ask (on X11: a display with its screensaver extension).
bool IdleKnown();

// This program's own executable; empty when unknown.
std::string ExePath();

}  // namespace vantorel::winui
