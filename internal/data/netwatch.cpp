/*
 * Folds each sample of the socket tables into per-application network state and publishes it to
 * the store under "netapps". netTracker::update groups rows by process name, turns byte-counter
 * growth between two samples into per-connection rates, notes public connections that were not
 * there last time for a three-line feed, and adds a "~udp/other" entry for system traffic that no
 * measured connection explains. RunNetApps drives it: a local address check at most every 15 s,
 * then a pass every 2 s that reads the system rates from the store, samples the sockets or only
 * counts session totals, and renders through the view. Rates and feed lines need prevCounters and
 * prevConns from the immediately preceding update, which is why updateTotals clears them.
 */
#include "data/netwatch.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/text.h"
#include "base/unicode_case.h"
#include "data/human.h"
#include "data/net_address.h"
#include "data/net_view.h"

namespace vantorel::data {

using namespace std::chrono_literals;

// RunNetApps describes these keys when it starts; the header declares the array with 20 entries,
// so adding a key means changing that size too.
const KeyDesc kNetAppsKeys[20] = {
    {"net.col1", "Network table, column 1", ""},
    {"net.col2", "Network table, column 2", ""},
    {"net.col3", "Network table, column 3", ""},
    {"net.col4", "Network table, column 4", ""},
    {"net.view", "NetWatch view (APPS 3/12 or an app's connections)", ""},
    {"net.tcp", "TCP connections", ""},
    {"net.udp", "UDP endpoints", ""},
    {"net.listen", "Listening ports", ""},
    {"net.peers", "Remote hosts", ""},
    {"net.apps", "Apps on the network", ""},
    {"net.feed", "NetWatch feed", ""},
    {"net.per_app", "Per-app speed available", ""},
    {"net.ip", "Local IP address", ""},
    {"net.iface", "Network adapter", ""},
    {"net.wan", "Public IP address", ""},
    {"net.wan_loc", "Public IP country", ""},
    {"net.vpn", "VPN (ON name / OFF)", ""},
    {"net.spin", "Activity spinner", ""},
    {"net.session_down", "Downloaded since Studio started", "bytes"},
    {"net.session_up", "Uploaded since Studio started", "bytes"},
};

bool isPublic(const IPAddr& addr) {
  const IPAddr a = addr.unmap();
  return a.valid() && !a.isLoopback() && !a.isUnspecified() && !a.isMulticast();
}

namespace {

// Lower ranks sort first: established public TCP 0, any other TCP state or non-public peer 1,
// listeners 2, UDP 3. It relies on update having replaced the state of listener and UDP rows with
// "LISTEN" and "UDP".
int connRank(const connInfo& c) {
  if (c.state == "ESTAB" && c.isPublic) return 0;
  if (c.state == "LISTEN") return 2;
  if (c.state == "UDP") return 3;
  return 1;
}

// An empty name counts as missing, so processes sharing a name merge into one application and
// unnamed ones become "System" (pid 4) or "pid N".
std::string appName(const std::map<uint32_t, std::string>& names, uint32_t pid) {
  if (auto it = names.find(pid); it != names.end() && !it->second.empty()) return it->second;
  if (pid == 4) return "System";
  return "pid " + std::to_string(pid);
}

std::string timeOfDay(base::WallTime t) {
  const std::tm tm = LocalTime(t);
  return fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

// Ties on rank fall to the combined rate (higher first), then the remote endpoint, then the local
// port; with stable_sort, fully equal sockets keep row order.
bool connLess(const connInfo& a, const connInfo& b) {
  const int ra = connRank(a), rb = connRank(b);
  if (ra != rb) return ra < rb;
  const double ta = a.down + a.up, tb = b.down + b.up;
  if (ta != tb) return ta > tb;
  if (a.remote != b.remote) return a.remote < b.remote;
  return a.local < b.local;
}

// Exact ports are matched first and ranges after, so 27036 is steam by the switch while 27021
// falls outside the 27015–27020 range and gets "".
std::string serviceName(uint16_t p) {
  switch (p) {
    case 20:
    case 21:
      return "ftp";
    case 22:
      return "ssh";
    case 25:
    case 465:
    case 587:
      return "smtp";
    case 53:
      return "dns";
    case 67:
    case 68:
      return "dhcp";
    case 80:
    case 8080:
      return "http";
    case 110:
    case 995:
      return "pop3";
    case 123:
      return "ntp";
    case 143:
    case 993:
      return "imap";
    case 443:
    case 8443:
      return "https";
    case 445:
      return "smb";
    case 1883:
    case 8883:
      return "mqtt";
    case 1900:
      return "ssdp";
    case 3389:
      return "rdp";
    case 3478:
    case 3479:
    case 19302:
      return "stun";
    case 5222:
    case 5223:
      return "xmpp";
    case 5228:
      return "gcm";
    case 5353:
      return "mdns";
    case 5355:
      return "llmnr";
    case 27036:
      return "steam";
    default:
      break;
  }
  if (p >= 137 && p <= 139) return "netbios";
  if (p >= 6463 && p <= 6472) return "discord";
  if (p >= 27015 && p <= 27020) return "steam";
  return "";
}

std::string endpointText(const Endpoint& e) {
  const IPAddr a = e.addr.unmap();
  // Only IPv6 text is clipped and bracketed; a mapped address has already become IPv4 here and
  // prints bare.
  if (a.is6()) return "[" + base::ClipRunes(a.String(), 22) + "]:" + std::to_string(e.port);
  return a.String() + ":" + std::to_string(e.port);
}

void netTracker::countSession(base::WallTime now, double down, double up) {
  // dt is measured against the previous call; on the first call hasPrev is false, so only the time
  // is stamped. Example: 50 000 B/s for 2 s adds 100 000 bytes.
  const double dt = std::chrono::duration<double>(now - last).count();
  // A gap of 30 s or more (the PC slept) adds nothing to the session totals.
  if (hasPrev && dt > 0 && dt < 30) {
    sessionDown += dt * down;
    sessionUp += dt * up;
  }
  last = now;
  hasPrev = true;
}

// Clearing connsKnown makes the next update treat its connections as the baseline: none of them
// enter the feed, and with prevCounters empty no rate can be measured.
void netTracker::updateTotals(base::WallTime now, double down, double up) {
  countSession(now, down, up);
  connsKnown = false;
  prevCounters.clear();
  prevConns.clear();
}

void netTracker::update(const std::vector<sockRow>& rows,
                        const std::map<uint32_t, std::string>& names, bool bytes,
                        base::WallTime now, double down, double up) {
  // Taken before countSession overwrites last; it is the interval the counter deltas are divided
  // by.
  const double dt = std::chrono::duration<double>(now - last).count();
  countSession(now, down, up);
  // False on the first update and after updateTotals, which suppresses both feed lines and the
  // "~udp/other" entry.
  const bool hadPrev = connsKnown;
  connsKnown = true;
  perApp = bytes;

  // Fresh state for this sample.
  std::map<std::string, appNet> next;
  // These become prevCounters and prevConns at the end, so a connection absent from this sample
  // loses its baseline.
  std::map<connKey, byteCount> counters;
  std::set<connKey> conns;
  std::set<IPAddr> remotes;
  struct fresh {
    std::string app;
    Endpoint remote;
  };
  std::vector<fresh> added;
  double sumDown = 0, sumUp = 0;
  int64_t nTCP = 0, nUDP = 0, nListen = 0;

  // Every row of a known process.
  for (const auto& r : rows) {
    // Rows of process 0 are dropped entirely: no application, no counts.
    if (r.PID == 0) continue;
    std::string name = appName(names, r.PID);
    auto [it, created] = next.try_emplace(name);
    appNet& app = it->second;
    if (created) app.name = name;
    app.pids.insert(r.PID);
    connInfo c;
    c.remote = r.Remote;
    c.local = r.Local.port;
    c.state = r.State;
    c.isPublic = isPublic(r.Remote.addr);
    if (r.UDP) {
      ++app.udp;
      c.state = "UDP";
      ++nUDP;
    } else if (r.Listen) {
      ++app.lsn;
      c.state = "LISTEN";
      ++nListen;
    } else if (r.Established && c.isPublic) {
      ++app.tcp;
      ++app.peers[r.Remote];
      remotes.insert(r.Remote.addr.unmap());
      const connKey key{r.Local, r.Remote, r.PID};
      conns.insert(key);
      if (hadPrev && !prevConns.contains(key)) added.push_back({name, r.Remote});
      if (r.Bytes) {
        counters[key] = {r.In, r.Out};
        auto p = prevCounters.find(key);
        // A rate needs a baseline for the same key, a positive interval and counters that did not
        // go down. Example: 1 000 → 65 000 in over 2 s gives 32 000 B/s.
        if (p != prevCounters.end() && dt > 0 && r.In >= p->second.in && r.Out >= p->second.out) {
          const double dIn = double(r.In - p->second.in), dOut = double(r.Out - p->second.out);
          c.down = dIn / dt;
          c.up = dOut / dt;
          c.rate = true;
          app.down += c.down;
          app.up += c.up;
          sumDown += c.down;
          sumUp += c.up;
          // totals are keyed by application name and neither update nor updateTotals clears them,
          // so they grow across samples.
          auto& tot = totals[name];
          tot.first += dIn;
          tot.second += dOut;
        }
      }
      ++nTCP;
    }
    // Every row of a non-zero pid lands in conns, including loopback, listener, UDP and
    // non-established sockets.
    app.conns.push_back(std::move(c));
  }

  prevCounters = std::move(counters);
  prevConns = std::move(conns);

  // Traffic that no measured connection accounts for.
  if (perApp && hadPrev && (down - sumDown > 1024 || up - sumUp > 1024)) {
    appNet& o = next["~udp/other"];
    o.name = "~udp/other";
    o.down = std::max(down - sumDown, 0.0);
    o.up = std::max(up - sumUp, 0.0);
    o.other = true;
  }

  for (auto& [n, app] : next) std::stable_sort(app.conns.begin(), app.conns.end(), connLess);

  // The shown list.
  struct entry {
    const appNet* app;
    std::string lower;
  };
  std::vector<entry> list;
  for (const auto& [n, app] : next) {
    // Listen-only and UDP-only applications stay in apps but are left out of shown.
    if (app.tcp > 0 || app.other || app.down + app.up > 0)
      list.push_back({&app, base::LowerText(n)});
  }
  const bool byRate = perApp;
  // With counters, traffic decides first; then public TCP count, UDP count, lower-cased name, and
  // the exact name so the order is deterministic.
  std::sort(list.begin(), list.end(), [byRate](const entry& a, const entry& b) {
    if (byRate) {
      const double ta = a.app->down + a.app->up, tb = b.app->down + b.app->up;
      if (ta != tb) return ta > tb;
    }
    if (a.app->tcp != b.app->tcp) return a.app->tcp > b.app->tcp;
    if (a.app->udp != b.app->udp) return a.app->udp > b.app->udp;
    if (a.lower != b.lower) return a.lower < b.lower;
    return a.app->name < b.app->name;
  });
  shown.clear();
  shown.reserve(list.size());
  for (const auto& e : list) shown.push_back(e.app->name);
  apps = std::move(next);

  tcpCount = nTCP;
  udpCount = nUDP;
  listenCount = nListen;
  // Counting unmapped addresses means one host reached on several ports, or through a mapped IPv6
  // address, counts once.
  peerCount = int64_t(remotes.size());

  // The feed of new connections, in application-name order.
  std::stable_sort(added.begin(), added.end(),
                   [](const fresh& a, const fresh& b) { return a.app < b.app; });
  // All lines of one sample share one timestamp.
  const std::string at = added.empty() ? std::string() : timeOfDay(now);
  for (const auto& f : added) {
    feed.push_back(fmt::format("{}  {}  > {} {}", at, base::ClipRunes(f.app, 14), endpointText(f.remote),
                               serviceName(f.remote.port)));
    // Lines beyond three drop off the front, oldest first.
    if (feed.size() > 3) feed.pop_front();
  }
}

namespace {

// The local check: address, adapter and VPN; returns the network signature.
std::string localCheck(Store& store, const NetAppsOptions& o) {
  const LocalAddr la = localAddress(o.resolver);
  std::string iface;
  std::string vpn = "OFF";
  if (la.iface) {
    iface = la.iface->name;
    // Whether the store holds "on" for net.warp is passed to the VPN detection.
    const auto stored = store.Get("net.warp");
    const bool warp = stored && toString(*stored) == "on";
    const VPNState v = detectVPN(*la.iface, warp, o.sys);
    // The VPN label is clipped to 14 runes and upper-cased.
    if (v.active) vpn = "ON " + base::UpperText(base::ClipRunes(v.name, 14));
  }
  store.SetMany("netapps", {{"net.ip", la.address}, {"net.iface", iface}, {"net.vpn", vpn}});
  // Address, adapter and VPN joined; RunNetApps compares this to decide whether the public address
  // must be fetched again.
  return la.address + iface + vpn;
}

}  // namespace

void RunNetApps(const base::Context& ctx, Store& store, NetAppsOptions o) {
  describeKeys(store, kNetAppsKeys);
  // A clock from the options is used for wall time, monotonic time and sleeping alike.
  base::Clock& clock = o.clock ? *o.clock : base::SystemClock();
  std::unique_ptr<NetView> own;
  NetView* view = o.view;
  if (view == nullptr) {
    own = std::make_unique<NetView>(clock);
    view = own.get();
  }
  std::unique_ptr<netSampler> sampler = std::move(o.sampler);
  if (!sampler) sampler = newNetSampler(NetSamplerOptions{.clock = &clock});
  netTracker tracker;

  base::Wake wanWake;
  const std::string url = o.traceURL.empty() ? traceURLFor(o.resolver) : o.traceURL;
  // Declared after every local it captures, so it is destroyed, and joined, before they are at
  // function exit.
  std::jthread wan([&] { runWAN(ctx, store, wanWake, url, clock); });

  bool checked = false;
  base::MonoTime checkedAt{};
  std::string signature;
  auto pass = [&] {
    const auto mono = clock.Mono();
    // The first pass always checks and always wakes the public-address task; later checks wake it
    // only when the signature changed.
    if (!checked || mono - checkedAt > 15s) {
      std::string sig = localCheck(store, o);
      if (!checked || sig != signature) wanWake.Send();
      signature = std::move(sig);
      checked = true;
      checkedAt = mono;
    }
    // The system-wide rates come from the store, taken as 0 until present.
    const double down = store.Number("net.down").value_or(0);
    const double up = store.Number("net.up").value_or(0);
    const auto now = clock.Now();
    // With nobody to read the connections, the socket tables are not read at all.
    if (o.wanted && !o.wanted()) {
      tracker.updateTotals(now, down, up);
      store.SetMany("netapps", {{"net.session_down", tracker.sessionDown},
                                {"net.session_up", tracker.sessionUp}});
      return;
    }
    netSample s = sampler->sample();
    tracker.update(s.rows, s.names, s.bytes, now, down, up);
    store.SetMany("netapps", view->render(tracker, now));
  };

  // The first pass runs at once; the next is 2 s later on the monotonic clock.
  pass();
  auto next = clock.Mono() + 2s;
  while (!ctx.Cancelled()) {
    const auto wait = next - clock.Mono();
    base::WaitResult r = base::WaitResult::Elapsed;
    // A pending kick is taken before sleeping; a kick only renders again and leaves the schedule
    // of passes alone.
    if (view->kick().TryReceive()) {
      r = base::WaitResult::Woken;
    } else if (wait > base::Duration::zero()) {
      r = clock.Sleep(ctx, wait, &view->kick());
    }
    if (r == base::WaitResult::Cancelled || ctx.Cancelled()) break;
    // A woken render uses the tracker from the last pass without sampling.
    if (r == base::WaitResult::Woken) {
      store.SetMany("netapps", view->render(tracker, clock.Now()));
      continue;
    }
    pass();
    next += 2s;
    // Missed slots are skipped rather than run in a burst. Example: next was 10 s and the pass
    // ended at 15 s: 12 and 14 are skipped, next becomes 16 s.
    const auto mono = clock.Mono();
    while (next <= mono) next += 2s;
  }
  // Runs after the loop ends on cancellation.
  sampler->close();
}

}  // namespace vantorel::data
