// The tray: without a status-notifier host there is no icon; the loop still runs until
// QuitTray so the program's life is the same everywhere.
#include <condition_variable>
#include <mutex>

#include "base/log.h"
#include "base/task_group.h"
#include "winui/winui.h"

namespace vantorel::winui {
namespace {

struct trayState {
  std::mutex mu;  // guards everything below
  std::condition_variable cv;
  bool running = false;
  bool quit = false;
  std::string tip;
};

trayState& tray() {
  static trayState t;
  return t;
}

}  // namespace

base::Status RunTray(const std::string& iconPath, const std::string& tip,
                     std::function<void()> onOpen, std::vector<MenuItem> items) {
  (void)iconPath;
  (void)onOpen;
  (void)items;
  auto& t = tray();
  std::unique_lock lk(t.mu);
  t.running = true;
  t.tip = cutTip(tip);
  base::Log("tray: no status notifier host on the session bus; running without an icon");
  t.cv.wait(lk, [&] { return t.quit; });
  t.running = false;
  return {};
}

void SetTip(const std::string& text) {
  auto& t = tray();
  std::lock_guard lk(t.mu);
  t.tip = cutTip(text);
}

void QuitTray() {
  auto& t = tray();
  {
    std::lock_guard lk(t.mu);
    t.quit = true;
  }
  t.cv.notify_all();
}

}  // namespace vantorel::winui
