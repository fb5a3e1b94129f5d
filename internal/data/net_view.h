// The NetWatch screen: the texts of one frame and the knob state shared by the network watch
// task and the controller.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "data/netwatch.h"
#include "data/value.h"

namespace vantorel::data {

// The knob state of the NetWatch screen. The shell creates one and hands it to RunNetApps and
// the controller.
class NetView {
 public:
  explicit NetView(base::Clock& clock = base::SystemClock());
  NetView(const NetView&) = delete;
  NetView& operator=(const NetView&) = delete;

  // Called after every step that changed or may change the frame, outside the lock; the shell
  // passes the display engine's hurry function.
  void OnChange(std::function<void()> fn);
  // Picking an application or looking at its connections.
  bool Picking() const;
  // "select", "back", "next" or "prev".
  void Nav(std::string_view command);
  // Ends picking and the detail view (the pad left the screen).
  void Leave();
  // Asks the watch task to render again; kicks coalesce.
  void poke();
  base::Wake& kick() { return kick_; }

  // The values of one frame; called by the watch task only.
  Batch render(netTracker& t, base::WallTime now);

 private:
  void renderList(const netTracker& t, std::vector<std::string> cols[4], std::string titles[4],
                  std::string& view, std::vector<std::string>& feed) const;
  void renderDetail(const netTracker& t, std::vector<std::string> cols[4], std::string titles[4],
                    std::string& view, std::vector<std::string>& feed);

  base::Clock& clock_;
  mutable std::mutex mu_;
  bool picking_ = false;
  bool detail_ = false;
  std::string selName_;
  int64_t selIndex_ = 0;
  int64_t scroll_ = 0;
  bool hintSeen_ = false;
  base::WallTime lastNav_{};
  std::vector<std::string> names_;
  int64_t sockets_ = 0;
  base::Wake kick_;
  std::function<void()> onChange_;
};

// "-" below 1 B/s, else HumanBytes followed by "/s".
std::string compactRate(double rate);
std::string orDash(std::string_view text);
// "-" for the invalid address, "localhost" for loopback, else the standard form (mapped as IPv4).
std::string hostText(const IPAddr& a);
// "-" for 0, "443 https", or the bare number.
std::string portText(uint16_t port);
// The endpoint with the most connections (ties: the smaller text form) and its count.
std::pair<Endpoint, int64_t> topPeer(const std::map<Endpoint, int64_t>& peers);

}  // namespace vantorel::data
