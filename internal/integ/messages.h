// The chat and mail unread state: counts per known app from window titles, notifications,
// badges and mail, the feed of the latest messages and the app in front, published as live
// values under the source "messages".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "data/store.h"
#include "integ/ai_apps.h"
#include "integ/apps.h"

namespace vantorel::integ {

struct Message {
  std::string App;
  std::string AppName;
  std::string Title;
  std::string Body;
  base::WallTime At{};
  std::string Icon;
  std::string Color;
  bool Visible = false;  // the app was in front when it came; not serialised

  // {"app","appName","title","body","at","icon","color"}
  base::json::Value ToJSON() const;
};

// The title, the body, or both joined by ": ".
std::string combinedText(const Message& m);

// The alerts of new messages; the application shell implements them.
class MessageEvents {
 public:
  virtual ~MessageEvents() = default;
  virtual void NewMessage(const Message& m) = 0;
};

struct AppSummary {
  AppDef App;
  bool Running = false;
  int64_t Unread = 0;
  std::string Last;
  int64_t LastAt = 0;  // Unix milliseconds; left out when 0
  bool Foreground = false;

  base::json::Value ToJSON() const;
};

// Which known app a notification belongs to; nullptr when none.
const AppDef* classify(std::string_view appID, const std::vector<std::string>& texts);
// Which known app a window belongs to; nullptr when none.
const AppDef* appForWindow(std::string_view title, std::string_view exe, int64_t pid);
// The unread count a window title shows, 0 when none.
int64_t titleCount(std::string_view title);

class Messages {
 public:
  static constexpr size_t kFeedMax = 50;

  // events may be null.
  Messages(data::Store& store, MessageEvents* events);
  Messages(const Messages&) = delete;
  Messages& operator=(const Messages&) = delete;

  void Toast(std::string_view appID, const std::vector<std::string>& texts, base::WallTime at);
  void Badges(const std::map<std::string, int64_t>& badges);
  void Windows(const std::vector<Window>& windows, std::string_view fgTitle, std::string_view fgExe,
               int64_t fgPID);
  void Mail(int64_t n);
  void Clear(std::string_view app);
  bool Running(std::string_view app) const;
  std::vector<AppSummary> Summary() const;
  // Most recently added first.
  std::vector<Message> Feed() const;
  void SetStatus(std::string_view source, std::string_view text);
  std::map<std::string, std::string> Status() const;

 private:
  struct appState {
    bool running = false;
    bool foreground = false;
    int64_t titleCount = 0;
    int64_t notif = 0;
    int64_t badge = 0;
    int64_t mail = 0;
    Message last;
    bool hasLast = false;
  };
  static int64_t unread(const appState& s);
  void publish();

  data::Store& store_;
  MessageEvents* events_;
  mutable std::mutex mu_;
  std::map<std::string, appState, std::less<>> apps_;
  std::vector<Message> feed_;  // oldest first
  std::string fgName_;
  std::string fgTitle_;
  std::map<std::string, std::string, std::less<>> status_;
  int64_t today_ = 0;
  int todayDay_ = 0;
};

inline std::unique_ptr<Messages> NewMessages(data::Store& store, MessageEvents* events) {
  return std::make_unique<Messages>(store, events);
}

}  // namespace vantorel::integ
