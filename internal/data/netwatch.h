// The per-application network watch: folds each sample of the socket tables into applications
// with their connections, rates, hosts and a feed of new connections, every 2 s under
// "netapps".
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "data/conn_tables.h"
#include "data/ip_addr.h"
#include "data/key_desc.h"
#include "data/store.h"

namespace vantorel::data {

class NetView;

// One socket of an application.
struct connInfo {
  Endpoint remote;  // invalid for UDP sockets, unspecified for listeners
  uint16_t local = 0;
  std::string state;
  bool isPublic = false;
  double down = 0, up = 0;  // bytes per second
  bool rate = false;        // down and up were measured in this sample
};

// One application in one sample.
struct appNet {
  std::string name;
  double down = 0, up = 0;
  int64_t tcp = 0, udp = 0, lsn = 0;
  std::set<uint32_t> pids;
  std::map<Endpoint, int64_t> peers;
  std::vector<connInfo> conns;
  bool other = false;  // the pseudo-application "~udp/other"
};

// One TCP connection across samples.
struct connKey {
  Endpoint local, remote;
  uint32_t pid = 0;
  auto operator<=>(const connKey&) const = default;
  bool operator==(const connKey&) const = default;
};

struct byteCount {
  uint64_t in = 0, out = 0;
};

// The state kept between samples; owned by the RunNetApps task alone.
struct netTracker {
  std::map<connKey, byteCount> prevCounters;
  std::set<connKey> prevConns;
  std::deque<std::string> feed;  // at most 3 lines
  base::WallTime last{};
  bool hasPrev = false;
  bool connsKnown = false;  // prevConns and prevCounters are of the last pass
  double sessionDown = 0, sessionUp = 0;  // bytes
  int64_t renders = 0;
  bool perApp = false;
  std::vector<std::string> shown;      // names of the shown applications, in list order
  std::map<std::string, appNet> apps;  // every application of the last sample
  std::map<std::string, std::pair<double, double>> totals;  // name → bytes in, bytes out
  int64_t tcpCount = 0, udpCount = 0, listenCount = 0, peerCount = 0;

  // Folds one sample in. down and up are the system-wide rates in bytes per second.
  void update(const std::vector<sockRow>& rows, const std::map<uint32_t, std::string>& names,
              bool bytes, base::WallTime now, double down, double up);
  // Counts the session totals alone, while nobody reads the rest: the connections are
  // forgotten, so the next update starts afresh (no feed lines, no rates from old counters).
  void updateTotals(base::WallTime now, double down, double up);
  void countSession(base::WallTime now, double down, double up);
};

// Whether an address is an outside peer: valid, not loopback, unspecified or multicast (private
// and link-local addresses count). An IPv4-mapped address is taken as IPv4.
bool isPublic(const IPAddr& a);
// The order of an application's sockets.
bool connLess(const connInfo& a, const connInfo& b);
// The service name of a port; empty when unknown.
std::string serviceName(uint16_t port);
// "1.2.3.4:443" or "[v6 clipped to 22]:443"; a mapped address shows as IPv4.
std::string endpointText(const Endpoint& e);

struct NetAppsOptions {
  // The shell's one view, shared with the controller; nullptr gives a private one.
  NetView* view = nullptr;
  base::Clock* clock = nullptr;         // nullptr is the system clock
  std::unique_ptr<netSampler> sampler;  // nullptr samples the machine
  // The public resolver: the UDP target of the local check and the trace service's host.
  std::string resolver = "1.1.1.1";
  // Empty means "https://<resolver>/cdn-cgi/trace".
  std::string traceURL;
  std::string sys = "/sys";  // where adapter details are read
  // Whether anyone reads the per-app values now (a screen that shows them, an event stream, a
  // plug-in); without them only the totals are sampled. Empty: always.
  std::function<bool()> wanted;
};

// Describes the keys, starts the public-address task, then samples every 2 s (at once first)
// and renders again on every kick of the view, until ctx is cancelled.
void RunNetApps(const base::Context& ctx, Store& store, NetAppsOptions opts = {});

// The labelled keys in the order they are described: key, label, unit.
extern const KeyDesc kNetAppsKeys[20];

}  // namespace vantorel::data
