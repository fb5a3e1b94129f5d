/*
 * Builds the text values of one NetWatch frame and holds the knob state, which moves between an
 * idle list, picking an application and a detail view of its connections. Nav and Leave change
 * that state under the mutex, then wake the watch task through poke and call the change callback
 * outside the lock, where it could call Picking without deadlocking on the non-recursive mutex.
 * render runs the time-outs, re-finds the selection in the tracker's current list, fills the
 * counters and hands columns, titles, view label and feed to renderList or renderDetail. names_
 * and sockets_ are copied during render, so Nav moves through the list and connections of the last
 * rendered frame.
 */
#include "data/net_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "base/text.h"
#include "base/unicode_case.h"
#include "data/human.h"

namespace vantorel::data {

using namespace std::chrono_literals;

namespace {

// Rows per column; also the size of the list window and of the detail scroll window.
constexpr int64_t kRows = 7;
constexpr std::string_view kHintPick = "KNOB 2:  TURN = SELECT   PUSH = OPEN";
constexpr std::string_view kHintIdle = "KNOB 2:  TURN = SCREENS   PUSH = PICK APP";
constexpr std::string_view kHintDetail = "KNOB 2:  TURN = SCROLL   PUSH = DONE";

// Joins with newlines and no trailing one, so empty padding entries still count: {"a", "", ""}
// gives "a\n\n".
std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

std::string compactRate(double rate) {
  // Written as a negated comparison so NaN, like any rate below 1, prints "-".
  if (!(rate >= 1)) return "-";
  return HumanBytes(rate) + "/s";
}

std::string orDash(std::string_view text) { return text.empty() ? "-" : std::string(text); }

std::string hostText(const IPAddr& addr) {
  if (!addr.valid()) return "-";
  const IPAddr a = addr.unmap();
  if (a.isLoopback()) return "localhost";
  return a.String();
}

std::string portText(uint16_t port) {
  if (port == 0) return "-";
  const std::string s = serviceName(port);
  return s.empty() ? std::to_string(port) : std::to_string(port) + " " + s;
}

// Returns a default Endpoint with count 0 for an empty map, which is why callers test count > 0.
// Ties go to the smaller endpointString, not map order.
std::pair<Endpoint, int64_t> topPeer(const std::map<Endpoint, int64_t>& peers) {
  std::pair<Endpoint, int64_t> best{Endpoint{}, 0};
  std::string bestText;
  bool any = false;
  for (const auto& [ep, n] : peers) {
    std::string text = endpointString(ep);
    if (!any || n > best.second || (n == best.second && text < bestText)) {
      best = {ep, n};
      bestText = std::move(text);
      any = true;
    }
  }
  return best;
}

NetView::NetView(base::Clock& clock) : clock_(clock) {}

void NetView::OnChange(std::function<void()> fn) {
  std::lock_guard lk(mu_);
  onChange_ = std::move(fn);
}

bool NetView::Picking() const {
  std::lock_guard lk(mu_);
  return picking_ || detail_;
}

void NetView::poke() { kick_.Send(); }

void NetView::Nav(std::string_view command) {
  std::function<void()> cb;
  {
    std::lock_guard lk(mu_);
    lastNav_ = clock_.Now();
    const int64_t n = int64_t(names_.size());
    if (!picking_ && !detail_) {
      // Turning in the idle list changes nothing and returns before poke and the callback;
      // lastNav_ is still updated. Any other unknown command falls through to a notification.
      if (command == "next" || command == "prev") return;
      if (command == "select") {
        picking_ = true;
        hintSeen_ = true;
        selIndex_ = 0;
        // With an empty list selName_ is left as is; the next render clears it.
        if (n > 0) selName_ = names_[0];
      }
    } else if (!detail_) {
      if ((command == "next" || command == "prev") && n > 0) {
        const int64_t step = command == "next" ? 1 : -1;
        // C++ % keeps the sign, so n is added before the second %: selIndex_ 0, step -1, n 5 gives
        // (-1 + 5) % 5 = 4, the last entry.
        selIndex_ = ((selIndex_ + step) % n + n) % n;
        selName_ = names_[size_t(selIndex_)];
      } else if (command == "select" && !selName_.empty()) {
        detail_ = true;
        scroll_ = 0;
      }
    } else {
      if (command == "next" || command == "prev") {
        // sockets_ comes from the last renderDetail: 10 connections give max 3, whose window shows
        // rows 4 to 10.
        const int64_t max = std::max<int64_t>(sockets_ - kRows, 0);
        scroll_ = std::clamp<int64_t>(scroll_ + (command == "next" ? 1 : -1), 0, max);
      } else if (command == "back") {
        detail_ = false;
      } else if (command == "select") {
        detail_ = false;
        picking_ = false;
      }
    }
    cb = onChange_;
  }
  poke();
  if (cb) cb();
}

void NetView::Leave() {
  std::function<void()> cb;
  {
    std::lock_guard lk(mu_);
    const bool was = picking_ || detail_;
    picking_ = false;
    detail_ = false;
    // Only a mode that was actually open triggers poke and the callback.
    if (!was) return;
    cb = onChange_;
  }
  poke();
  if (cb) cb();
}

Batch NetView::render(netTracker& t, base::WallTime now) {
  std::lock_guard lk(mu_);
  // Time-outs; the frame being rendered already shows the result.
  if (detail_ && now - lastNav_ > 120s) {
    detail_ = picking_ = false;
  } else if (picking_ && !detail_ && now - lastNav_ > 20s) {
    detail_ = picking_ = false;
  }

  // Keep the selection on the same application while the list reorders.
  names_ = t.shown;
  const int64_t n = int64_t(names_.size());
  auto found = std::find(names_.begin(), names_.end(), selName_);
  if (!selName_.empty() && found != names_.end()) {
    selIndex_ = found - names_.begin();
  } else if (n > 0) {
    selIndex_ = std::clamp<int64_t>(selIndex_, 0, n - 1);
    if (!detail_) selName_ = names_[size_t(selIndex_)];
  } else if (!detail_) {
    selName_.clear();
    selIndex_ = 0;
  }

  // Counters.
  ++t.renders;
  Batch out;
  out["net.tcp"] = double(t.tcpCount);
  out["net.udp"] = double(t.udpCount);
  out["net.listen"] = double(t.listenCount);
  out["net.peers"] = double(t.peerCount);
  out["net.apps"] = double(n);
  out["net.per_app"] = t.perApp;
  out["net.session_down"] = t.sessionDown;
  out["net.session_up"] = t.sessionUp;
  static constexpr char kSpin[] = "|/-\\";
  // The second modulo keeps the index in 0..3 should renders be negative.
  out["net.spin"] = std::string(1, kSpin[((t.renders % 4) + 4) % 4]);

  // Columns, titles, view and feed.
  std::vector<std::string> cols[4];
  std::string titles[4];
  std::string view;
  std::vector<std::string> feed;
  if (detail_) {
    renderDetail(t, cols, titles, view, feed);
  } else {
    renderList(t, cols, titles, view, feed);
  }

  // Every column has 7 rows and the feed 3 lines, so the screen layout never shifts.
  for (int i = 0; i < 4; ++i) {
    cols[i].resize(std::max<size_t>(cols[i].size(), kRows));
    // Keys net.col1 … net.col4 and net.col1_title … net.col4_title.
    out[fmt::format("net.col{}", i + 1)] = join(cols[i]);
    out[fmt::format("net.col{}_title", i + 1)] = titles[i];
  }
  out["net.view"] = view;
  feed.resize(std::max<size_t>(feed.size(), 3));
  out["net.feed"] = join(feed);
  return out;
}

void NetView::renderList(const netTracker& t, std::vector<std::string> cols[4],
                         std::string titles[4], std::string& view,
                         std::vector<std::string>& feed) const {
  const bool perApp = t.perApp;
  titles[0] = "PROCESS";
  titles[1] = perApp ? "IN" : "REMOTE";
  titles[2] = perApp ? "OUT" : "PORT";
  titles[3] = "TCP";
  const int64_t n = int64_t(names_.size());
  if (n == 0) {
    cols[0].push_back("(no connections)");
    view = "APPS";
  } else {
    // Keeps the selection on the fourth row where possible: n 20 with selIndex_ 10 starts at 7;
    // selIndex_ 1 starts at 0; selIndex_ 19 is clamped to start 13.
    const int64_t start = std::clamp<int64_t>(selIndex_ - 3, 0, std::max<int64_t>(n - kRows, 0));
    for (int64_t i = start; i < std::min(start + kRows, n); ++i) {
      const std::string& name = names_[size_t(i)];
      auto it = t.apps.find(name);
      // A name without tracker data is skipped, leaving the column short; render pads it.
      if (it == t.apps.end()) continue;
      const appNet& a = it->second;
      cols[0].push_back((picking_ && i == selIndex_ ? "> " : "   ") + base::ClipRunes(name, 14));
      if (perApp) {
        cols[1].push_back(compactRate(a.down));
        cols[2].push_back(compactRate(a.up));
      } else {
        const auto [ep, count] = topPeer(a.peers);
        cols[1].push_back(count > 0 ? base::ClipRunes(hostText(ep.addr), 15) : "-");
        cols[2].push_back(count > 0 ? portText(ep.port) : "-");
      }
      // For entries flagged other the TCP count is shown as "-".
      cols[3].push_back(a.other ? "-" : std::to_string(a.tcp));
    }
    view = picking_ ? fmt::format("PICK  {}/{}", selIndex_ + 1, n) : fmt::format("APPS  {}", n);
  }
  std::vector<std::string> lines(t.feed.begin(), t.feed.end());
  if (lines.empty()) lines.push_back("waiting for new connections...");
  auto lastTwo = [&] {
    // Takes fewer than two lines when the feed is shorter, so the result is never read out of
    // range.
    return std::vector<std::string>(lines.end() - std::min<ptrdiff_t>(2, ptrdiff_t(lines.size())),
                                    lines.end());
  };
  // Until the first pick, and while picking, the feed shows the last two lines plus a hint;
  // afterwards it shows every feed line.
  if (picking_) {
    feed = lastTwo();
    feed.emplace_back(kHintPick);
  } else if (!hintSeen_) {
    feed = lastTwo();
    feed.emplace_back(kHintIdle);
  } else {
    feed = lines;
  }
}

// Not const: it stores sockets_ and clamps scroll_, which Nav uses for the next scroll step.
void NetView::renderDetail(const netTracker& t, std::vector<std::string> cols[4],
                           std::string titles[4], std::string& view,
                           std::vector<std::string>& feed) {
  const bool perApp = t.perApp;
  auto it = t.apps.find(selName_);
  const appNet* a = it == t.apps.end() ? nullptr : &it->second;
  sockets_ = a ? int64_t(a->conns.size()) : 0;
  // Re-clamped every frame because the connection count can shrink while scrolled.
  scroll_ = std::clamp<int64_t>(scroll_, 0, std::max<int64_t>(sockets_ - kRows, 0));
  titles[0] = "REMOTE";
  titles[1] = perApp ? "IN" : "SERVICE";
  titles[2] = perApp ? "OUT" : "STATE";
  titles[3] = "PORT";
  if (a) {
    for (int64_t i = scroll_; i < std::min(scroll_ + kRows, sockets_); ++i) {
      const connInfo& c = a->conns[size_t(i)];
      uint16_t port;
      // Listening and UDP sockets have no remote peer, so their local port fills the PORT and
      // service columns.
      if (c.state == "LISTEN") {
        cols[0].push_back("(listening)");
        port = c.local;
      } else if (c.state == "UDP") {
        cols[0].push_back("(udp socket)");
        port = c.local;
      } else {
        cols[0].push_back(base::ClipRunes(hostText(c.remote.addr), 15));
        port = c.remote.port;
      }
      if (perApp) {
        // Without a rate for this connection the IN column shows its state instead.
        cols[1].push_back(c.rate ? compactRate(c.down) : c.state);
        cols[2].push_back(c.rate ? compactRate(c.up) : "-");
      } else {
        cols[1].push_back(orDash(serviceName(port)));
        cols[2].push_back(c.state);
      }
      cols[3].push_back(std::to_string(port));
    }
  }
  const std::string name = base::UpperText(base::ClipRunes(selName_, 16));
  if (a && sockets_ > 0) {
    // Ten connections scrolled by 3 read "NAME  4-10/10".
    view = fmt::format("{}  {}-{}/{}", name, scroll_ + 1, std::min(scroll_ + kRows, sockets_),
                       sockets_);
  } else {
    view = name;
  }
  // The app vanished from the tracker; selName_ was kept by render for this case.
  if (!a) cols[0] = {"(app closed)"};
  feed.push_back(fmt::format("> {}  ::  {} PID  ::  {} TCP  {} UDP  {} LISTEN", name,
                             a ? a->pids.size() : 0, a ? a->tcp : 0, a ? a->udp : 0,
                             a ? a->lsn : 0));
  if (perApp) {
    double in = 0, out = 0;
    // totals maps the app to a pair of in and out byte counts.
    if (auto tot = t.totals.find(selName_); tot != t.totals.end()) {
      in = tot->second.first;
      out = tot->second.second;
    }
    feed.push_back(fmt::format("IN {}  OUT {}  ::  TOTAL IN {}  OUT {}",
                               compactRate(a ? a->down : 0), compactRate(a ? a->up : 0),
                               HumanBytes(in), HumanBytes(out)));
  } else if (a && !a->peers.empty()) {
    const auto [ep, count] = topPeer(a->peers);
    feed.push_back(fmt::format("TOP {} {} x{}  ::  IN/OUT NEEDS ADMIN", endpointText(ep),
                               serviceName(ep.port), count));
  } else {
    feed.emplace_back("IN/OUT PER APP: RUN STUDIO AS ADMIN");
  }
  feed.emplace_back(kHintDetail);
}

}  // namespace vantorel::data
