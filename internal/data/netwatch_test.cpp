// The per-application picture of the socket tables, the NetWatch texts and the knob.
#include "data/netwatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/text.h"
#include "data/human.h"
#include "data/net_view.h"

namespace vantorel::data {
namespace {

using namespace std::chrono_literals;

// The parse result is dereferenced unchecked, so only well-formed address literals are passed.
Endpoint ep(const char* addr, uint16_t port) { return {*IPAddr::Parse(addr), port}; }

// The local address takes the remote's family; In and Out matter only with bytes set, since update
// reads counters only then.
sockRow est(uint32_t pid, const char* remote, uint16_t rport, uint16_t lport = 50000,
            bool bytes = false, uint64_t in = 0, uint64_t out = 0) {
  sockRow r;
  r.Established = true;
  r.State = "ESTAB";
  r.PID = pid;
  r.Local = ep(IPAddr::Parse(remote)->is4() ? "192.168.1.2" : "2001:db8::2", lport);
  r.Remote = ep(remote, rport);
  r.Bytes = bytes;
  r.In = in;
  r.Out = out;
  return r;
}

// The remote is the unspecified address, so isPublic gives false and, once update renames the
// state, connLess ranks it 2.
sockRow lsn(uint32_t pid, uint16_t port) {
  sockRow r;
  r.Listen = true;
  r.State = "LISTEN";
  r.PID = pid;
  r.Local = ep("0.0.0.0", port);
  r.Remote = ep("0.0.0.0", 0);
  return r;
}

// Remote stays default-constructed; the detail view shows such a socket as "(udp socket)".
sockRow udp(uint32_t pid, uint16_t port) {
  sockRow r;
  r.UDP = true;
  r.State = "UDP";
  r.PID = pid;
  r.Local = ep("0.0.0.0", port);
  return r;
}

// Starts from a public established row and clears Established, so update keeps the raw state and
// counts it in neither tcp nor peers.
sockRow tcpState(uint32_t pid, const char* state, const char* remote, uint16_t rport) {
  sockRow r = est(pid, remote, rport);
  r.Established = false;
  r.State = state;
  return r;
}

// A fixed wall time keeps rates and feed timestamps reproducible.
const base::WallTime kT0 = base::WallTime(std::chrono::seconds(1'700'000'000));

// Splits a multi-line value into rows; the render checks read both contents and row counts through
// it.
std::vector<std::string> lines(const Value& v) { return base::Split(v.AsString(), "\n"); }

TEST(NetWatch, ApplicationsAndCounts) {
  // Pids 10 and 11 share a name and merge into one application; pid 30's empty name falls back to
  // "pid 30".
  const std::map<uint32_t, std::string> names = {
      {10, "chrome"}, {11, "chrome"}, {20, "sshd"}, {30, ""}, {40, "Zoom"}};
  const std::vector<sockRow> rows = {
      est(0, "8.8.8.8", 443),                // process 0: ignored
      est(4, "192.168.1.10", 445),           // System, a private peer counts
      est(1234, "1.1.1.1", 853),             // pid 1234 has no name
      est(10, "93.184.216.34", 443, 50001),  // chrome, twice to one endpoint
      est(11, "93.184.216.34", 443, 50002),
      est(11, "127.0.0.1", 9222),  // loopback: not public
      est(11, "::1", 9223),
      est(11, "::ffff:127.0.0.1", 9224),
      tcpState(11, "TIME-WAIT", "8.8.4.4", 443),
      lsn(20, 22),    // a listen-only app
      udp(30, 5353),  // an empty name: "pid 30"
      udp(40, 8801),
      est(40, "2606:4700::6810:84e5", 443),
  };
  netTracker t;
  // A first update has no previous sample: no feed lines, no rates, no "~udp/other".
  t.update(rows, names, false, kT0, 0, 0);

  // The pid-0 row is dropped; loopback, TIME-WAIT, listener and UDP rows are not TCP here.
  EXPECT_EQ(t.tcpCount, 5);  // System, pid 1234, chrome ×2, Zoom
  EXPECT_EQ(t.udpCount, 2);
  EXPECT_EQ(t.listenCount, 1);
  // chrome's two connections reach one host, which counts once.
  EXPECT_EQ(t.peerCount, 4);  // 192.168.1.10, 1.1.1.1, 93.184.216.34, the IPv6 host
  EXPECT_FALSE(t.apps.contains("pid 0"));
  ASSERT_TRUE(t.apps.contains("System"));
  ASSERT_TRUE(t.apps.contains("pid 1234"));
  ASSERT_TRUE(t.apps.contains("pid 30"));

  const appNet& chrome = t.apps.at("chrome");
  EXPECT_EQ(chrome.pids, (std::set<uint32_t>{10, 11}));
  EXPECT_EQ(chrome.tcp, 2);
  // peers is keyed by address and port, so both chrome connections share one key with count 2.
  ASSERT_EQ(chrome.peers.size(), 1u);
  EXPECT_EQ(chrome.peers.begin()->second, 2);
  // Public first; then loopback and TIME-WAIT (rank 1) by remote endpoint: IPv4 before IPv6.
  ASSERT_EQ(chrome.conns.size(), 6u);
  const char* order[] = {"93.184.216.34:443", "93.184.216.34:443", "8.8.4.4:443",
                         "127.0.0.1:9222",    "[::1]:9223",        "127.0.0.1:9224"};
  std::vector<std::string> got;
  for (const auto& c : chrome.conns) got.push_back(endpointText(c.remote));
  EXPECT_EQ(got, std::vector<std::string>(std::begin(order), std::end(order)));
  // The two public connections tie on rank, rate and remote, so the local port orders them.
  EXPECT_EQ(chrome.conns[0].local, 50001);
  EXPECT_EQ(chrome.conns[1].local, 50002);
  EXPECT_FALSE(chrome.conns[3].isPublic);
  EXPECT_EQ(chrome.conns[2].state, "TIME-WAIT");

  // One application of two processes: its detail view counts both.
  base::FakeClock clock(kT0);
  NetView v(clock);
  // The first render lists the applications; the first select starts picking on chrome and the
  // second opens its detail, whose header counts both processes.
  v.render(t, kT0);
  v.Nav("select");
  v.Nav("select");
  EXPECT_EQ(lines(v.render(t, kT0).at("net.feed"))[0],
            "> CHROME  ::  2 PID  ::  2 TCP  0 UDP  0 LISTEN");

  // Listen-only and UDP-only apps stay in the map but are not shown.
  EXPECT_EQ(t.apps.at("sshd").lsn, 1);
  // Zoom's UDP socket ranks it above the other single connections.
  EXPECT_EQ(t.shown, (std::vector<std::string>{"chrome", "Zoom", "pid 1234", "System"}));
}

TEST(NetWatch, PublicAddresses) {
  const struct {
    const char* addr;
    bool pub;
  } cases[] = {{"127.0.0.1", false},        {"::1", false},
               {"0.0.0.0", false},          {"::", false},
               {"224.0.0.251", false},      {"ff02::fb", false},
               {"::ffff:127.0.0.1", false}, {"192.168.1.10", true},
               {"10.0.0.1", true},          {"169.254.1.1", true},
               {"fe80::1", true},           {"::ffff:8.8.8.8", true}};
  // Private and link-local addresses count; the mapped loopback is unwrapped first and so does
  // not.
  for (const auto& c : cases) EXPECT_EQ(isPublic(*IPAddr::Parse(c.addr)), c.pub) << c.addr;
  // A default IPAddr is invalid and therefore not public.
  EXPECT_FALSE(isPublic(IPAddr()));
}

TEST(NetWatch, RatesTotalsAndOther) {
  const std::map<uint32_t, std::string> names = {{10, "steam"}, {11, "firefox"}};
  netTracker t;
  // Sets the counter baselines only; nothing can be measured yet.
  t.update({est(10, "1.2.3.4", 27036, 40000, true, 1000, 500),
            est(11, "5.6.7.8", 443, 40001, true, 0, 0)},
           names, true, kT0, 50000, 4000);
  // The first countSession only stamps the time.
  EXPECT_EQ(t.sessionDown, 0);
  EXPECT_FALSE(t.apps.contains("~udp/other"));
  EXPECT_FALSE(t.apps.at("steam").conns[0].rate);

  // 2 s later: steam took 64 000 B in, 4 000 out; firefox's counters went down (a reused
  // connection): no rate, the new counters are the next base.
  t.update({est(10, "1.2.3.4", 27036, 40000, true, 65000, 4500),
            est(11, "5.6.7.8", 443, 40001, true, 0, 0)},
           names, true, kT0 + 2s, 50000, 4000);
  // (65 000 − 1 000) / 2 s = 32 000 B/s down and (4 500 − 500) / 2 s = 2 000 up.
  const appNet& steam = t.apps.at("steam");
  EXPECT_TRUE(steam.conns[0].rate);
  EXPECT_DOUBLE_EQ(steam.down, 32000);
  EXPECT_DOUBLE_EQ(steam.up, 2000);
  // totals accumulate the raw byte growth, not the rate.
  EXPECT_DOUBLE_EQ(t.totals.at("steam").first, 64000);
  // 50 000 B/s × 2 s = 100 000; 4 000 × 2 = 8 000 up.
  EXPECT_DOUBLE_EQ(t.sessionDown, 100000);
  EXPECT_DOUBLE_EQ(t.sessionUp, 8000);
  // 50 000 − 32 000 down is unaccounted for.
  ASSERT_TRUE(t.apps.contains("~udp/other"));
  EXPECT_DOUBLE_EQ(t.apps.at("~udp/other").down, 18000);
  // 4 000 − 2 000 = 2 000 up, also above the 1 024 threshold.
  EXPECT_DOUBLE_EQ(t.apps.at("~udp/other").up, 2000);
  EXPECT_TRUE(t.apps.at("~udp/other").other);
  // By traffic: steam 34 000, other 20 000, firefox 0; firefox stays shown because it has a public
  // TCP connection.
  EXPECT_EQ(t.shown, (std::vector<std::string>{"steam", "~udp/other", "firefox"}));

  // A gap of 30 s adds nothing to the session totals and measures no rate.
  t.update({est(10, "1.2.3.4", 27036, 40000, true, 70000, 5000)}, names, true, kT0 + 32s, 50000,
           4000);
  // dt is exactly 30 s, not below 30, so countSession adds nothing.
  EXPECT_DOUBLE_EQ(t.sessionDown, 100000);
  // The rate divides 70 000 − 65 000 = 5 000 bytes by the whole 30 s.
  EXPECT_DOUBLE_EQ(t.apps.at("steam").down, 5000.0 / 30);
}

TEST(NetWatch, UnaccountedTrafficThreshold) {
  // Connections account for 48 000 of 50 000 B/s (2 000 over: shown) or 48 980 (1 020: not).
  const struct {
    uint64_t accounted;  // bytes per second over 1 s
    bool other;
    double down;
  } cases[] = {{48000, true, 2000}, {48980, false, 0}};
  // Each case starts from a fresh tracker with a zero baseline; up is 300 both times, under the
  // threshold.
  for (const auto& c : cases) {
    netTracker t;
    const std::map<uint32_t, std::string> names = {{10, "app"}};
    t.update({est(10, "1.2.3.4", 443, 40000, true, 0, 0)}, names, true, kT0, 50000, 300);
    t.update({est(10, "1.2.3.4", 443, 40000, true, c.accounted, 0)}, names, true, kT0 + 1s, 50000,
             300);
    EXPECT_EQ(t.apps.contains("~udp/other"), c.other) << c.accounted;
    if (c.other) {
      EXPECT_DOUBLE_EQ(t.apps.at("~udp/other").down, c.down);
    }
  }
  // Without per-connection counters it never appears.
  netTracker t;
  // bytes false leaves perApp false, which the "~udp/other" branch requires.
  t.update({}, {}, false, kT0, 50000, 50000);
  t.update({}, {}, false, kT0 + 2s, 50000, 50000);
  EXPECT_FALSE(t.apps.contains("~udp/other"));
}

TEST(NetWatch, FeedKeepsTheLastThreeNewConnections) {
  const std::map<uint32_t, std::string> names = {
      {1, "echo"}, {2, "alpha"}, {3, "delta"}, {4, "charlie"}, {5, "bravo"}};
  netTracker t;
  // An update with no rows still sets connsKnown, so the next update may report new connections.
  t.update({}, names, false, kT0, 0, 0);
  // A first pass reports nothing new.
  netTracker first;
  // Its only update is a first pass, when hadPrev is false.
  first.update({est(1, "1.1.1.1", 443)}, names, false, kT0, 0, 0);
  EXPECT_TRUE(first.feed.empty());

  // pid 4 has no row and pid 6 no name; 27021 lies outside every known range, so that line ends in
  // an empty service.
  t.update({est(1, "1.1.1.1", 443), est(2, "2.2.2.2", 22), est(3, "3.3.3.3", 6470),
            est(5, "5.5.5.5", 27021), est(6, "::ffff:6.6.6.6", 80)},
           names, false, kT0 + 2s, 0, 0);
  // The expected HH:MM:SS is built from local time, as timeOfDay does.
  const std::tm tm = LocalTime(kT0 + 2s);
  char hms[16];
  std::snprintf(hms, sizeof hms, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  const std::string at(hms);
  ASSERT_EQ(t.feed.size(), 3u);
  // alpha, bravo, delta, echo, pid 6: the last three.
  EXPECT_EQ(t.feed[0], at + "  delta  > 3.3.3.3:6470 discord");
  EXPECT_EQ(t.feed[1], at + "  echo  > 1.1.1.1:443 https");
  EXPECT_EQ(t.feed[2], at + "  pid 6  > 6.6.6.6:80 http");

  // Known connections are not new again.
  t.update({est(1, "1.1.1.1", 443)}, names, false, kT0 + 4s, 0, 0);
  EXPECT_EQ(t.feed.size(), 3u);
  EXPECT_EQ(t.feed[2], at + "  pid 6  > 6.6.6.6:80 http");
}

TEST(NetWatch, ServicesAndEndpoints) {
  const struct {
    uint16_t port;
    const char* name;
  } ports[] = {{6470, "discord"}, {27036, "steam"}, {27021, ""}, {27015, "steam"}, {138, "netbios"},
               {8443, "https"},   {19302, "stun"},  {0, ""},     {6473, ""},       {993, "imap"}};
  // 27021 and 6473 lie one past the steam and discord ranges; port 0 has no name.
  for (const auto& p : ports) EXPECT_EQ(serviceName(p.port), p.name) << p.port;

  // Mapped addresses print as IPv4, without brackets.
  EXPECT_EQ(endpointText(ep("::ffff:10.1.2.3", 8080)), "10.1.2.3:8080");
  EXPECT_EQ(endpointText(ep("2001:db8::1", 443)), "[2001:db8::1]:443");
  // 39 characters: the first 20, "..".
  EXPECT_EQ(endpointText(ep("2001:db8:1111:2222:3333:4444:5555:6666", 443)),
            "[2001:db8:1111:2222:3..]:443");
}

// A tracker whose shown list is n apps "app00" … each with one public connection.
netTracker apps(int n, base::WallTime at = kT0) {
  std::map<uint32_t, std::string> names;
  std::vector<sockRow> rows;
  // Distinct pids and local ports make every row its own application and key; with equal tcp
  // counts and no counters, shown follows name order.
  for (int i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "app%02d", i);
    names[uint32_t(100 + i)] = name;
    rows.push_back(est(uint32_t(100 + i), "8.8.8.8", 443, uint16_t(40000 + i)));
  }
  netTracker t;
  t.update(rows, names, false, at, 0, 0);
  return t;
}

std::vector<std::string> col(const Batch& b, int n) {
  // The rows of column n of one render.
  return lines(b.at("net.col" + std::to_string(n)));
}

TEST(NetWatchRender, EmptyBeforeTheFirstPress) {
  base::FakeClock clock(kT0);
  NetView v(clock);
  netTracker t;
  t.update({}, {}, false, kT0, 0, 0);
  Batch b = v.render(t, kT0);
  // Six newlines give the list area seven rows.
  EXPECT_EQ(b.at("net.col1").AsString(), "(no connections)\n\n\n\n\n\n");
  EXPECT_EQ(b.at("net.col2").AsString(), "\n\n\n\n\n\n");
  EXPECT_EQ(b.at("net.view").AsString(), "APPS");
  EXPECT_EQ(b.at("net.feed").AsString(),
            "waiting for new connections...\nKNOB 2:  TURN = SCREENS   PUSH = PICK APP\n");
  EXPECT_EQ(b.at("net.col1_title").AsString(), "PROCESS");
  EXPECT_EQ(b.at("net.col2_title").AsString(), "REMOTE");
  EXPECT_EQ(b.at("net.col3_title").AsString(), "PORT");
  EXPECT_EQ(b.at("net.col4_title").AsString(), "TCP");
  EXPECT_EQ(b.at("net.spin").AsString(), "/");
  EXPECT_EQ(b.at("net.apps").AsDouble(), 0);
  EXPECT_FALSE(b.at("net.per_app").AsBool());
  // The idle list render publishes 19 keys.
  EXPECT_EQ(b.size(), 19u);
  EXPECT_EQ(v.render(t, kT0).at("net.spin").AsString(), "-");
  EXPECT_EQ(v.render(t, kT0).at("net.spin").AsString(), "\\");
  EXPECT_EQ(v.render(t, kT0).at("net.spin").AsString(), "|");
}

TEST(NetWatchRender, ListColumnsAndHints) {
  base::FakeClock clock(kT0);
  NetView v(clock);
  const std::map<uint32_t, std::string> names = {{7, "Discord Helper (Renderer)"}, {8, "curl"}};
  netTracker t;
  t.update({}, names, false, kT0, 0, 0);
  // Three public connections for the Discord helper; curl has only a mapped loopback and a
  // listener, so it is not in shown.
  t.update({est(7, "162.159.1.1", 6470), est(7, "162.159.1.1", 6470, 40001),
            est(7, "2001:db8::7", 443), est(8, "::ffff:127.0.0.1", 80), lsn(8, 8080)},
           names, false, kT0 + 2s, 0, 0);
  Batch b = v.render(t, kT0 + 2s);
  // Names clip to 12 characters plus "..", and three leading spaces mark an unselected row.
  EXPECT_EQ(col(b, 1)[0], "   Discord Help..");
  EXPECT_EQ(col(b, 2)[0], "162.159.1.1");
  EXPECT_EQ(col(b, 3)[0], "6470 discord");
  // The TCP column counts the application's public established connections.
  EXPECT_EQ(col(b, 4)[0], "3");
  EXPECT_EQ(col(b, 1)[1], "");  // curl has only loopback and listening sockets
  EXPECT_EQ(b.at("net.view").AsString(), "APPS  1");
  EXPECT_EQ(lines(b.at("net.feed")).size(), 3u);
  // Before the first press the feed area ends with the knob hint.
  EXPECT_EQ(lines(b.at("net.feed"))[2], "KNOB 2:  TURN = SCREENS   PUSH = PICK APP");

  v.Nav("select");
  b = v.render(t, kT0 + 3s);
  // Picking marks the selected row with "> ".
  EXPECT_EQ(col(b, 1)[0], "> Discord Help..");
  EXPECT_EQ(b.at("net.view").AsString(), "PICK  1/1");
  EXPECT_EQ(lines(b.at("net.feed"))[2], "KNOB 2:  TURN = SELECT   PUSH = OPEN");
  v.Leave();
  // After the first press the idle feed shows all three connection lines.
  b = v.render(t, kT0 + 4s);
  // After the first press all three tracker feed lines fill the area.
  EXPECT_EQ(lines(b.at("net.feed")), std::vector<std::string>(t.feed.begin(), t.feed.end()));

  // With counters: IN and OUT columns.
  netTracker r;
  r.update({est(7, "1.2.3.4", 443, 40000, true, 0, 0)}, names, true, kT0, 0, 0);
  // 3 072 bytes more in over 1 s gives 3 072 B/s in the IN column.
  r.update({est(7, "1.2.3.4", 443, 40000, true, 3072, 0)}, names, true, kT0 + 1s, 0, 0);
  b = v.render(r, kT0 + 5s);
  EXPECT_EQ(b.at("net.col2_title").AsString(), "IN");
  EXPECT_EQ(col(b, 2)[0], HumanBytes(3072) + "/s");
  // Nothing went out, and rates under 1 B/s show as "-".
  EXPECT_EQ(col(b, 3)[0], "-");
  EXPECT_TRUE(b.at("net.per_app").AsBool());
}

TEST(NetWatchRender, WindowFollowsTheSelection) {
  base::FakeClock clock(kT0);
  NetView v(clock);
  netTracker t = apps(20);
  v.render(t, kT0);
  v.Nav("select");
  const struct {
    int select;
    int first;
  } cases[] = {{0, 0}, {3, 0}, {4, 1}, {10, 7}, {18, 13}, {19, 13}};
  int at = 0;
  for (const auto& c : cases) {
    while (at < c.select) {
      v.Nav("next");
      ++at;
    }
    const Batch b = v.render(t, clock.Now());
    const auto rows = col(b, 1);
    ASSERT_EQ(rows.size(), 7u);
    char want[16];
    std::snprintf(want, sizeof want, "app%02d", c.first);
    // Only the last five characters are compared, past the row's marker.
    EXPECT_EQ(rows[0].substr(rows[0].size() - 5), want) << c.select;
    char sel[16];
    std::snprintf(sel, sizeof sel, "> app%02d", c.select);
    EXPECT_EQ(rows[size_t(c.select - c.first)], sel);
    // The position shown is 1-based.
    EXPECT_EQ(b.at("net.view").AsString(), "PICK  " + std::to_string(c.select + 1) + "/20");
  }
}

TEST(NetWatchRender, DetailViewScrollsAndClips) {
  base::FakeClock clock(kT0);
  NetView v(clock);
  const std::string longName = "ABCDEFGHIJKLMNOPQRSÜ";  // 20 characters, the last two bytes
  std::vector<sockRow> rows;
  // Ten connections to one endpoint on distinct local ports, plus a listener and a UDP socket: 12
  // sockets.
  for (int i = 0; i < 10; ++i) rows.push_back(est(9, "8.8.8.8", 443, uint16_t(41000 + i)));
  rows.push_back(lsn(9, 8080));
  rows.push_back(udp(9, 5353));
  netTracker t;
  t.update(rows, {{9, longName}, {5, "five"}}, false, kT0, 0, 0);
  Batch b = v.render(t, kT0);
  // In the list the name clips to 12 characters plus "..".
  EXPECT_EQ(col(b, 1)[0], "   ABCDEFGHIJKL..");
  v.Nav("select");
  v.Nav("select");
  EXPECT_TRUE(v.Picking());
  b = v.render(t, clock.Now());
  // The detail title clips the name to 14 characters plus ".." and shows the visible range 1–7 of
  // 12 sockets.
  EXPECT_EQ(b.at("net.view").AsString(), "ABCDEFGHIJKLMN..  1-7/12");
  EXPECT_EQ(b.at("net.col1_title").AsString(), "REMOTE");
  EXPECT_EQ(b.at("net.col2_title").AsString(), "SERVICE");
  EXPECT_EQ(b.at("net.col3_title").AsString(), "STATE");
  EXPECT_EQ(col(b, 1)[0], "8.8.8.8");
  EXPECT_EQ(col(b, 2)[0], "https");
  EXPECT_EQ(col(b, 3)[0], "ESTAB");
  EXPECT_EQ(col(b, 4)[0], "443");
  const auto feed = lines(b.at("net.feed"));
  EXPECT_EQ(feed[0], "> ABCDEFGHIJKLMN..  ::  1 PID  ::  10 TCP  1 UDP  1 LISTEN");
  // TOP names the most frequent peer with its count; without counters the row asks for admin
  // rights.
  EXPECT_EQ(feed[1], "TOP 8.8.8.8:443 https x10  ::  IN/OUT NEEDS ADMIN");
  EXPECT_EQ(feed[2], "KNOB 2:  TURN = SCROLL   PUSH = DONE");

  // Nine steps reach the end; the window stops at 12 − 7 + 1 = 6.
  for (int i = 0; i < 9; ++i) v.Nav("next");
  b = v.render(t, clock.Now());
  EXPECT_EQ(b.at("net.view").AsString(), "ABCDEFGHIJKLMN..  6-12/12");
  // Sorted by rank, the listener comes at index 5 of the window and the UDP socket at 6.
  EXPECT_EQ(col(b, 1)[5], "(listening)");
  EXPECT_EQ(col(b, 4)[5], "8080");
  EXPECT_EQ(col(b, 2)[5], "http");
  EXPECT_EQ(col(b, 1)[6], "(udp socket)");
  EXPECT_EQ(col(b, 2)[6], "mdns");
  EXPECT_EQ(col(b, 3)[6], "UDP");

  // The app goes away: the view stays on it with zero counts.
  netTracker gone;
  gone.update({}, {}, false, kT0, 0, 0);
  // The selected application is missing from this tracker; the view keeps its name and shows zero
  // counts.
  b = v.render(gone, clock.Now());
  EXPECT_EQ(b.at("net.view").AsString(), "ABCDEFGHIJKLMN..");
  EXPECT_EQ(b.at("net.col1").AsString(), "(app closed)\n\n\n\n\n\n");
  EXPECT_EQ(lines(b.at("net.feed"))[0],
            "> ABCDEFGHIJKLMN..  ::  0 PID  ::  0 TCP  0 UDP  0 LISTEN");
  EXPECT_EQ(lines(b.at("net.feed"))[1], "IN/OUT PER APP: RUN STUDIO AS ADMIN");

  // Five sockets: the scroll stays at 0.
  netTracker five;
  // Keeps the first five established rows.
  rows.resize(5);
  five.update(rows, {{9, longName}}, false, kT0, 0, 0);
  v.Nav("next");
  b = v.render(five, clock.Now());
  // Five sockets fit in seven rows, so "next" leaves the range at 1–5.
  EXPECT_EQ(b.at("net.view").AsString(), "ABCDEFGHIJKLMN..  1-5/5");
  v.Nav("next");
  b = v.render(five, clock.Now());
  EXPECT_EQ(b.at("net.view").AsString(), "ABCDEFGHIJKLMN..  1-5/5");
}

TEST(NetWatchRender, DetailWithCounters) {
  base::FakeClock clock(kT0);
  NetView v(clock);
  const std::map<uint32_t, std::string> names = {{3, "sync"}};
  netTracker t;
  // The loopback row carries no counters and never gets a rate.
  t.update({est(3, "1.2.3.4", 443, 40000, true, 0, 0), est(3, "127.0.0.1", 80)}, names, true, kT0,
           0, 0);
  t.update({est(3, "1.2.3.4", 443, 40000, true, 4096, 2048), est(3, "127.0.0.1", 80)}, names, true,
           kT0 + 2s, 0, 0);
  v.render(t, kT0);
  v.Nav("select");
  v.Nav("select");
  const Batch b = v.render(t, clock.Now());
  EXPECT_EQ(b.at("net.col2_title").AsString(), "IN");
  EXPECT_EQ(b.at("net.col3_title").AsString(), "OUT");
  // 4 096 / 2 s = 2 048 B/s in and 2 048 / 2 s = 1 024 B/s out.
  EXPECT_EQ(col(b, 2)[0], HumanBytes(2048) + "/s");
  EXPECT_EQ(col(b, 3)[0], HumanBytes(1024) + "/s");
  // A loopback host shows as "localhost".
  EXPECT_EQ(col(b, 1)[1], "localhost");
  EXPECT_EQ(col(b, 2)[1], "ESTAB");
  EXPECT_EQ(col(b, 3)[1], "-");
  // The totals line shows the accumulated bytes, 4 096 in and 2 048 out.
  EXPECT_EQ(lines(b.at("net.feed"))[1], "IN " + HumanBytes(2048) + "/s  OUT " + HumanBytes(1024) +
                                            "/s  ::  TOTAL IN " + HumanBytes(4096) + "  OUT " +
                                            HumanBytes(2048));
}

TEST(NetWatchNav, StateTable) {
  base::FakeClock clock(kT0);
  NetView v(clock);
  int calls = 0;
  v.OnChange([&] { ++calls; });
  netTracker t = apps(5);
  v.render(t, kT0);

  // Idle: turns change nothing and neither kick nor call back.
  v.Nav("next");
  v.Nav("prev");
  EXPECT_FALSE(v.kick().TryReceive());
  EXPECT_EQ(calls, 0);
  // back while idle kicks the view and calls back once.
  v.Nav("back");
  EXPECT_TRUE(v.kick().TryReceive());
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(v.Picking());

  // Pick: wraps at both ends; back keeps picking.
  v.Nav("select");
  EXPECT_TRUE(v.Picking());
  // prev from the first row wraps to the last.
  v.Nav("prev");
  EXPECT_EQ(v.render(t, clock.Now()).at("net.view").AsString(), "PICK  5/5");
  v.Nav("next");
  EXPECT_EQ(v.render(t, clock.Now()).at("net.view").AsString(), "PICK  1/5");
  v.Nav("back");
  v.Nav("bogus");
  EXPECT_TRUE(v.Picking());
  // select, prev, next, back and the unknown "bogus" each called back once more: 1 + 5.
  EXPECT_EQ(calls, 6);

  // Detail: back returns to Pick, select from Detail ends picking.
  v.Nav("select");
  // The detail of app00 with its one socket.
  EXPECT_EQ(v.render(t, clock.Now()).at("net.view").AsString(), "APP00  1-1/1");
  v.Nav("back");
  EXPECT_EQ(v.render(t, clock.Now()).at("net.view").AsString(), "PICK  1/5");
  v.Nav("select");
  // Select from picking opens the detail; select from the detail ends picking.
  v.Nav("select");
  EXPECT_FALSE(v.Picking());

  // Leave only acts when something was open.
  const int before = calls;
  // Nothing is open, so Leave neither calls back nor changes state.
  v.Leave();
  EXPECT_EQ(calls, before);
  v.Nav("select");
  v.Leave();
  v.Leave();
  // One call from select and one from the first Leave; the second Leave finds nothing open.
  EXPECT_EQ(calls, before + 2);
  EXPECT_FALSE(v.Picking());
}

TEST(NetWatchNav, TimeOuts) {
  base::FakeClock clock(kT0);
  const struct {
    int selects;
    base::Duration after;
    bool stillPicking;
  } cases[] = {{1, 20s, true}, {1, 21s, false}, {2, 120s, true}, {2, 121s, false}};
  for (const auto& c : cases) {
    NetView v(clock);
    int calls = 0;
    v.OnChange([&] { ++calls; });
    netTracker t = apps(3);
    v.render(t, clock.Now());
    for (int i = 0; i < c.selects; ++i) v.Nav("select");
    // Drains the kicks of the selects so a later kick can be noticed.
    while (v.kick().TryReceive()) {
    }
    clock.Advance(c.after);
    const Batch b = v.render(t, clock.Now());
    EXPECT_EQ(v.Picking(), c.stillPicking) << c.selects << " " << c.after.count();
    if (!c.stillPicking) {
      EXPECT_EQ(b.at("net.view").AsString(), "APPS  3");
      EXPECT_EQ(col(b, 1)[0], "   app00");
      // A timeout found during render neither kicks nor calls back: calls still equals the
      // selects.
      EXPECT_FALSE(v.kick().TryReceive());
      EXPECT_EQ(calls, c.selects);
    }
  }
  // "next" while Idle still moves the time of the last step.
  NetView v(clock);
  netTracker t = apps(3);
  v.render(t, clock.Now());
  v.Nav("select");
  clock.Advance(15s);
  v.Leave();
  v.Nav("select");
  clock.Advance(15s);
  v.Nav("next");
  clock.Advance(15s);
  v.render(t, clock.Now());
  // Select at 15 s, next at 30 s, render at 45 s: only 15 s since the last step, under 20, so
  // picking continues.
  EXPECT_TRUE(v.Picking());
}

TEST(NetWatchText, Helpers) {
  EXPECT_EQ(base::ClipRunes("short", 14), "short");
  EXPECT_EQ(base::ClipRunes("exactly14chars", 14), "exactly14chars");
  // A 14 limit keeps 12 characters plus "..".
  EXPECT_EQ(base::ClipRunes("fifteen chars!!", 14), "fifteen char..");
  // Code points, never a split sequence.
  EXPECT_EQ(base::ClipRunes("日本語のアプリケーション名前です", 8), "日本語のアプ..");
  EXPECT_EQ(base::ClipRunes("ééééé", 4), "éé..");
  // Rates under 1 B/s show as "-".
  EXPECT_EQ(compactRate(0.5), "-");
  EXPECT_EQ(compactRate(1), HumanBytes(1) + "/s");
  EXPECT_EQ(orDash(""), "-");
  EXPECT_EQ(orDash("ssh"), "ssh");
  EXPECT_EQ(hostText(IPAddr()), "-");
  // Mapped and IPv6 loopback both show as "localhost".
  EXPECT_EQ(hostText(*IPAddr::Parse("::ffff:127.0.0.1")), "localhost");
  EXPECT_EQ(hostText(*IPAddr::Parse("::1")), "localhost");
  EXPECT_EQ(hostText(*IPAddr::Parse("::ffff:10.0.0.9")), "10.0.0.9");
  EXPECT_EQ(portText(0), "-");
  EXPECT_EQ(portText(22), "22 ssh");
  // 27021 has no service, so only the number shows.
  EXPECT_EQ(portText(27021), "27021");

  // An empty map gives an invalid endpoint and count 0.
  EXPECT_EQ(topPeer({}).second, 0);
  EXPECT_FALSE(topPeer({}).first.addr.valid());
  // Equal counts: the smaller text wins ("10.0.0.2:80" < "9.9.9.9:80"; "[" sorts after digits).
  const auto [e, n] = topPeer({{ep("9.9.9.9", 80), 2},
                               {ep("10.0.0.2", 80), 2},
                               {ep("2001:db8::1", 80), 2},
                               {ep("8.8.8.8", 53), 1}});
  // Among equal counts the smallest endpoint text wins.
  EXPECT_EQ(endpointString(e), "10.0.0.2:80");
  EXPECT_EQ(n, 2);
}

}  // namespace
}  // namespace vantorel::data
