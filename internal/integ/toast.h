// Notifications and badges: the visible texts of a toast, the number of a badge, and the reader
// of the notification database (a SQLite file read from a private copy).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"

namespace vantorel::integ {

// What the program keeps of one text of a notification (a sender, a line of its body) and of
// the id of the app that sent it: the feed and the screens show a line or two of each.
inline constexpr size_t kMaxNotificationText = 2048;
inline constexpr size_t kMaxNotificationApp = 256;

// The trimmed, non-empty contents of the text elements, in document order.
std::vector<std::string> ToastTexts(std::string_view payload);
// The value attribute of the first badge element: a number, 0 for none or empty, 1 for a glyph.
int64_t BadgeValue(std::string_view payload);

// A Windows file time (100 ns steps since 1601 UTC); 0 or less is "now".
base::WallTime FileTime(int64_t ft, base::Clock& clock = base::SystemClock());

struct Toast {
  int64_t ID = 0;
  std::string AppID;
  std::string Payload;
  base::WallTime At{};
};

struct WPNPoll {
  std::vector<Toast> Toasts;  // rising ids, at most 100
  // Present whenever the database was read (also empty); absent when it was unchanged.
  std::optional<std::map<std::string, int64_t>> Badges;
};

class WPNReader {
 public:
  static constexpr int64_t kToastLimit = 100;
  static constexpr int kMaxRows = 10000;

  // src: the database file, empty when the platform has none. tmp: the private folder that
  // receives the copy (made 0700; one owned by another user is refused).
  WPNReader(std::string src, std::string tmp, base::Clock& clock = base::SystemClock());
  // Removes the copy.
  ~WPNReader();
  WPNReader(const WPNReader&) = delete;
  WPNReader& operator=(const WPNReader&) = delete;

  base::Result<WPNPoll> Poll();
  int64_t LastID() const { return lastID_; }

 private:
  std::string signature() const;
  base::Status prepareDir() const;

  std::string src_;
  std::string tmp_;
  base::Clock& clock_;
  int64_t lastID_ = 0;
  bool started_ = false;
  std::string sig_;
};

// The program's reader: the platform's notification database (none on Linux) and a per-user
// copy folder under dataDir's runtime counterpart.
std::unique_ptr<WPNReader> NewWPNReader(const std::string& dataDir);

class Messages;
// The platform's notifications fed to the message desk until ctx ends: the notification
// database on Windows, the desktop's notifications on the session bus on Linux.
void RunPlatformToasts(const base::Context& ctx, Messages& messages,
                       const std::function<bool()>& enabled, const std::string& dataDir);

}  // namespace vantorel::integ
