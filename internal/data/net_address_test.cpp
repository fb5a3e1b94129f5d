// The local check, the VPN rules, the trace answer, the public-address task against a trace
// server on 127.0.0.1, and the network watch task end to end on a fake clock.
#include "data/net_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "data/net_view.h"
#include "data/process_names.h"
#include "data/netwatch.h"
#include "data/testing/fake_machine.h"
#include "testutil/eventually.h"
#include "testutil/fd.h"
#include "testutil/http_server.h"

namespace vantorel::data {
namespace {

using namespace std::chrono_literals;

TEST(Trace, Parse) {
  const struct {
    const char* text;
    const char* ip;
    const char* loc;
    bool warp;
  } cases[] = {
      {"fl=123\nh=1.1.1.1\nip=203.0.113.9\nts=1.5\nloc=DE\nwarp=off\n", "203.0.113.9", "DE", false},
      {"ip=2001:0DB8:0000:0000:0000:0000:0000:00AB\r\nloc=NL\r\nwarp=plus\r\n", "2001:db8::ab",
       "NL", true},
      {"  ip=198.51.100.1\t\nwarp=on", "198.51.100.1", "", true},
      {"ip=198.51.100.1\nip=not-an-address\nloc=\n", "198.51.100.1", "", false},
      {"ip=198.51.100.1\nip=198.51.100.2\nloc=US\nloc=CA\nwarp=on\nwarp=ON\n", "198.51.100.2", "CA",
       false},
      {"ip = 198.51.100.1\nno equals sign\n=x\n", "", "", false},
      {"", "", "", false},
  };
  for (const auto& c : cases) {
    const TraceInfo t = parseTrace(c.text);
    EXPECT_EQ(t.ip, c.ip) << c.text;
    EXPECT_EQ(t.loc, c.loc) << c.text;
    EXPECT_EQ(t.warp, c.warp) << c.text;
  }
}

TEST(VPN, Rules) {
  const struct {
    const char* name;
    const char* description;
    uint32_t type;
    bool warp;
    bool active;
    const char* shown;
  } cases[] = {
      {"Ethernet 3", "tap-WINDOWS Adapter V9", 6, false, true, "Ethernet 3"},
      {"Local Area Connection", "Teredo Tunneling Pseudo-Interface", 1, false, true,
       "Local Area Connection"},
      {"Office", "Ordinary adapter", 131, false, true, "Office"},
      {"Wi-Fi", "Intel(R) Wi-Fi 6 AX201", 71, true, true, "WARP"},
      {"Wi-Fi", "Intel(R) Wi-Fi 6 AX201", 71, false, false, ""},
      {"wg0", "wireguard", 131, false, true, "wg0"},
      {"eth0", "virtio_net", 6, false, false, ""},
      {"tailscale0", "", 1, false, true, "tailscale0"},
  };
  for (const auto& c : cases) {
    const VPNState v = detectVPN({7, c.name}, {c.description, c.type}, c.warp);
    EXPECT_EQ(v.active, c.active) << c.name << " " << c.description;
    EXPECT_EQ(v.name, c.shown) << c.name;
  }
}

TEST(VPN, AdapterKindsFromSysfs) {
  base::FakeClock clock;
  testing::FakeMachine m(clock);
  m.write("sys/class/net/wg0/type", "65534\n");
  m.write("sys/class/net/wg0/uevent", "DEVTYPE=wireguard\nINTERFACE=wg0\nIFINDEX=5\n");
  m.write("sys/class/net/tun0/type", "65534\n");
  m.write("sys/class/net/tun0/tun_flags", "0x1001\n");
  m.write("sys/class/net/tap0/type", "1\n");
  m.write("sys/class/net/tap0/tun_flags", "0x1002\n");
  m.write("sys/class/net/sit1/type", "776\n");
  m.write("sys/class/net/gre1/type", "778\n");
  m.write("sys/class/net/eth0/type", "1\n");
  m.write("sys/class/net/eth0/uevent", "INTERFACE=eth0\n");
  m.symlink("sys/class/net/eth0/device/driver", "../../../bus/virtio/drivers/virtio_net");
  m.write("sys/class/net/wlan0/type", "1\n");
  m.write("sys/class/net/wlan0/uevent", "DEVTYPE=wlan\n");
  m.symlink("sys/class/net/wlan0/device/driver", "../../../bus/pci/drivers/iwlwifi");
  m.write("sys/class/net/lo/type", "772\n");
  const std::string sys = m.roots.sys;
  const struct {
    const char* name;
    const char* description;
    uint32_t type;
    bool vpn;
  } cases[] = {{"wg0", "wireguard", 131, true},
               {"tun0", "", 131, true},
               {"tap0", "", 131, true},
               {"sit1", "", 131, true},
               {"gre1", "", 131, true},
               {"eth0", "virtio_net", 6, false},
               {"wlan0", "iwlwifi wlan", 71, false},
               {"lo", "", 24, false},
               {"missing0", "", 0, false},
               {"..", "", 0, false}};
  for (const auto& c : cases) {
    const AdapterInfo a = adapterInfo({1, c.name}, sys);
    EXPECT_EQ(a.description, c.description) << c.name;
    EXPECT_EQ(a.type, c.type) << c.name;
    EXPECT_EQ(detectVPN({1, c.name}, false, sys).active, c.vpn) << c.name;
  }
}

TEST(LocalAddress, RouteToTheResolver) {
  LocalAddr a = localAddress("127.0.0.1");
  EXPECT_EQ(a.address, "127.0.0.1");
  ASSERT_TRUE(a.iface);
  EXPECT_EQ(a.iface->name, "lo");
  EXPECT_GT(a.iface->index, 0u);
  a = localAddress("::1");
  if (!a.address.empty()) {
    EXPECT_EQ(a.address, "::1");
    ASSERT_TRUE(a.iface);
    EXPECT_EQ(a.iface->name, "lo");
  }
  EXPECT_EQ(localAddress("not an address").address, "");
  EXPECT_FALSE(localAddress("").iface);
  EXPECT_EQ(traceURLFor("1.1.1.1"), "https://1.1.1.1/cdn-cgi/trace");
  EXPECT_EQ(traceURLFor("2606:4700:4700::1111"), "https://[2606:4700:4700::1111]/cdn-cgi/trace");
}

// A trace service on 127.0.0.1 whose answers the test sets and can hold.
class TraceServer {
 public:
  TraceServer() {
    srv_.server().Get("/cdn-cgi/trace", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lk(m_);
      ++requests_;
      cv_.notify_all();
      if (hold_) {
        held_ = true;
        cv_.notify_all();
        cv_.wait(lk, [&] { return !hold_; });
      }
      res.status = status_;
      res.set_content(body_, "text/plain");
    });
    srv_.Start();
  }
  ~TraceServer() { release(); }

  std::string url() const { return srv_.URL("/cdn-cgi/trace"); }
  void answer(std::string body, int status = 200) {
    std::lock_guard lk(m_);
    body_ = std::move(body);
    status_ = status;
  }
  void hold() {
    std::lock_guard lk(m_);
    hold_ = true;
    held_ = false;
  }
  void waitHeld() {
    std::unique_lock lk(m_);
    ASSERT_TRUE(cv_.wait_for(lk, 20s, [&] { return held_; }));
  }
  void release() {
    std::lock_guard lk(m_);
    hold_ = false;
    cv_.notify_all();
  }
  void waitRequests(int n) {
    std::unique_lock lk(m_);
    ASSERT_TRUE(cv_.wait_for(lk, 20s, [&] { return requests_ >= n; })) << n;
  }
  int requests() {
    std::lock_guard lk(m_);
    return requests_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int requests_ = 0;
  bool hold_ = false;
  bool held_ = false;
  int status_ = 200;
  std::string body_ = "ip=203.0.113.7\nloc=SE\nwarp=off\n";
  testutil::LoopbackServer srv_;
};

// Runs a task on a thread of its own; cancels and joins when the test ends.
class Task {
 public:
  explicit Task(std::function<void(const base::Context&)> fn)
      : thread_([this, fn = std::move(fn)] { fn(cs_.Ctx()); }) {}
  ~Task() {
    cs_.Cancel();
    thread_.join();
  }

 private:
  base::CancelSource cs_;
  std::thread thread_;
};

std::string text(const Store& s, const char* key) {
  auto v = s.Get(key);
  return v ? toString(*v) : "<missing>";
}

TEST(PublicAddress, FetchesWakesAndFails) {
  TraceServer trace;
  base::FakeClock clock;
  Store store(clock);
  base::Wake wake;
  trace.hold();
  Task task([&](const base::Context& ctx) { runWAN(ctx, store, wake, trace.url(), clock); });

  // A wake-up during the held fetch: exactly one more fetch, 3 s after it ends.
  trace.waitHeld();
  wake.Send();
  wake.Send();
  trace.release();
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_EQ(text(store, "net.wan"), "203.0.113.7");
  EXPECT_EQ(text(store, "net.wan_loc"), "SE");
  EXPECT_EQ(text(store, "net.warp"), "off");
  EXPECT_EQ(store.Snapshot().at("net.wan").source, "netapps");
  clock.Advance(3s - 1ms);
  EXPECT_EQ(trace.requests(), 1);
  trace.answer("ip=2001:db8::1\nloc=FI\nwarp=plus\n");
  clock.Advance(1ms);
  trace.waitRequests(2);
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_EQ(text(store, "net.wan"), "2001:db8::1");
  EXPECT_EQ(text(store, "net.warp"), "on");

  // No more wake-ups: the next fetch comes 300 s on. Its answer has no address.
  trace.answer("loc=FI\n", 503);
  clock.Advance(300s - 1ms);
  EXPECT_EQ(trace.requests(), 2);
  clock.Advance(1ms);
  trace.waitRequests(3);
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_EQ(text(store, "net.wan"), "UNREACHABLE");
  EXPECT_EQ(text(store, "net.wan_loc"), "");
  EXPECT_EQ(text(store, "net.warp"), "on");  // kept on failure

  // An address beyond the first 8192 bytes is not seen.
  trace.answer(std::string(8200, '#') + "\nip=203.0.113.8\n");
  clock.Advance(300s);
  trace.waitRequests(4);
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_EQ(text(store, "net.wan"), "UNREACHABLE");
  trace.answer(std::string(8000, '#') + "\nip=203.0.113.8\n");
  clock.Advance(300s);
  trace.waitRequests(5);
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_EQ(text(store, "net.wan"), "203.0.113.8");
}

TEST(PublicAddress, UnreachableServiceAndPromptShutdown) {
  base::FakeClock clock;
  Store store(clock);
  base::Wake wake;
  std::string url;
  {
    testutil::LoopbackServer closed;
    closed.Start();
    url = closed.URL("/cdn-cgi/trace");
  }
  {
    Task task([&](const base::Context& ctx) { runWAN(ctx, store, wake, url, clock); });
    ASSERT_TRUE(clock.WaitForSleepers(1));
    EXPECT_EQ(text(store, "net.wan"), "UNREACHABLE");
    // Cancelled in the 3 s pause after a wake-up: the task ends without the clock moving.
    wake.Send();
    ASSERT_TRUE(clock.WaitForSleepers(1));
  }
  EXPECT_EQ(clock.Sleepers(), 0u);
}

// Waits (at most 20 s) until the store holds the text under the key.
void waitText(Store& store, const char* key, const std::string& want) {
  auto sub = store.Subscribe();
  base::CancelSource cs;
  std::jthread limit([&](std::stop_token st) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lk(m);
    cv.wait_for(lk, st, 20s, [] { return false; });
    cs.Cancel();
  });
  while (text(store, key) != want) {
    if (!sub.wake->Wait(cs.Ctx())) break;
  }
  sub.cancel();
  EXPECT_EQ(text(store, key), want);
}

// Hands out scripted samples and counts the calls.
class ScriptedSampler : public netSampler {
 public:
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    std::vector<netSample> script;
    int calls = 0;

    void waitCalls(int n) {
      std::unique_lock lk(m);
      ASSERT_TRUE(cv.wait_for(lk, 20s, [&] { return calls >= n; })) << n;
    }
  };
  explicit ScriptedSampler(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  void close() override {}
  netSample sample() override {
    std::lock_guard lk(s_->m);
    const size_t i = std::min<size_t>(size_t(s_->calls), s_->script.size() - 1);
    ++s_->calls;
    s_->cv.notify_all();
    return s_->script[i];
  }

 private:
  std::shared_ptr<Shared> s_;
};

sockRow estRow(uint32_t pid, const char* remote, uint16_t port, uint64_t in, uint64_t out) {
  sockRow r;
  r.Established = true;
  r.State = "ESTAB";
  r.PID = pid;
  r.Local = {*IPAddr::Parse("192.168.1.2"), 40000};
  r.Remote = {*IPAddr::Parse(remote), port};
  r.Bytes = true;
  r.In = in;
  r.Out = out;
  return r;
}

TEST(NetApps, PassesKicksAndTheLocalCheck) {
  TraceServer trace;
  trace.answer("ip=203.0.113.7\nloc=SE\nwarp=plus\n");
  base::FakeClock clock;
  Store store(clock);
  store.SetMany("system", {{"net.down", 6000.0}, {"net.up", 1000.0}});
  NetView view(clock);
  auto shared = std::make_shared<ScriptedSampler::Shared>();
  const std::map<uint32_t, std::string> names = {{50, "firefox"}, {51, "firefox"}};
  shared->script = {
      {{estRow(50, "93.184.216.34", 443, 0, 0)}, names, true},
      {{estRow(50, "93.184.216.34", 443, 8000, 2000), estRow(51, "93.184.216.35", 443, 0, 0)},
       names,
       true}};
  auto calls = [&] {
    std::lock_guard lk(shared->m);
    return shared->calls;
  };

  NetAppsOptions o;
  o.view = &view;
  o.clock = &clock;
  o.sampler = std::make_unique<ScriptedSampler>(shared);
  // Someone reads the per-app values until the check at 16 s.
  std::atomic<bool> reader{true};
  o.wanted = [&reader] { return reader.load(); };
  o.resolver = "127.0.0.1";
  o.traceURL = trace.url();
  auto opts = std::make_shared<NetAppsOptions>(std::move(o));
  // The first fetch waits until the first pass has posted its wake-up, so the public-address
  // task then goes straight into its 3 s pause.
  trace.hold();
  Task task([&](const base::Context& ctx) { RunNetApps(ctx, store, std::move(*opts)); });
  trace.waitHeld();
  shared->waitCalls(1);
  trace.release();
  ASSERT_TRUE(clock.WaitForSleepers(2));
  EXPECT_EQ(calls(), 1);
  const auto snap = store.Snapshot();
  EXPECT_EQ(snap.at("net.col1").label, "Network table, column 1");
  EXPECT_EQ(snap.at("net.session_up").unit, "bytes");
  EXPECT_EQ(snap.at("net.spin").label, "Activity spinner");
  EXPECT_EQ(text(store, "net.ip"), "127.0.0.1");
  EXPECT_EQ(text(store, "net.iface"), "lo");
  EXPECT_EQ(text(store, "net.vpn"), "OFF");
  EXPECT_EQ(text(store, "net.tcp"), "1");
  EXPECT_EQ(text(store, "net.spin"), "/");
  EXPECT_EQ(snap.at("net.tcp").source, "netapps");

  // A knob step renders again without sampling.
  view.Nav("select");
  waitText(store, "net.view", "PICK  1/1");
  ASSERT_TRUE(clock.WaitForSleepers(2));
  EXPECT_EQ(text(store, "net.spin"), "-");
  EXPECT_EQ(calls(), 1);

  // 2 s: the second pass measures rates and counts the session.
  clock.Advance(2s);
  shared->waitCalls(2);
  ASSERT_TRUE(clock.WaitForSleepers(2));
  EXPECT_EQ(text(store, "net.session_down"), "12000");
  EXPECT_EQ(text(store, "net.tcp"), "2");
  // 6000 B/s system-wide, 4000 of them measured: the rest shows as its own line.
  EXPECT_EQ(text(store, "net.view"), "PICK  1/2");
  EXPECT_EQ(text(store, "net.col1"), "> firefox\n   ~udp/other\n\n\n\n\n");

  // 3 s: the fetch after the wake-up; the trace says warp, so the local check at 16 s shows it.
  clock.Advance(1s);
  trace.waitRequests(2);
  ASSERT_TRUE(clock.WaitForSleepers(2));
  EXPECT_EQ(text(store, "net.warp"), "on");
  EXPECT_EQ(text(store, "net.vpn"), "OFF");
  for (int s = 4; s <= 16; s += 2) {
    clock.Advance(s == 4 ? 1s : 2s);
    shared->waitCalls(s / 2 + 1);
    ASSERT_TRUE(clock.WaitForSleepers(2));
  }
  EXPECT_EQ(text(store, "net.vpn"), "ON WARP");

  // Nobody reads them now: the socket tables are not read, only the session totals move (and
  // the rest keeps its last values); a reader brings the sampling back.
  EXPECT_EQ(text(store, "net.session_down"), "96000");
  reader = false;
  clock.Advance(2s);
  waitText(store, "net.session_down", "108000");
  ASSERT_TRUE(clock.WaitForSleepers(2));
  EXPECT_EQ(calls(), 9);
  EXPECT_EQ(text(store, "net.tcp"), "2");
  reader = true;
  clock.Advance(2s);
  shared->waitCalls(10);
  waitText(store, "net.session_down", "120000");
}

// This machine's first IPv4 address besides loopback, when it has one.
std::optional<std::string> localIPv4() {
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return std::nullopt;
  std::optional<std::string> out;
  for (ifaddrs* i = all; i != nullptr && !out; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    char buf[INET_ADDRSTRLEN];
    const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    if (::inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf) != nullptr) out = buf;
  }
  ::freeifaddrs(all);
  return out;
}

// While someone reads NetWatch, a new connection is in the per-app values at the next pass,
// 2 s on: real sockets, the real tables and the owner lookup of a socket never seen before.
// A loopback peer is no outside peer, so the connection goes to this machine's own address.
TEST(NetApps, ANewConnectionShowsAtTheNextPass) {
  const auto ip = localIPv4();
  if (!ip) GTEST_SKIP() << "no address besides loopback";
  const auto names = processNames();
  ASSERT_TRUE(names.contains(uint32_t(::getpid())));
  const std::string me = names.at(uint32_t(::getpid())).substr(0, 8);

  TraceServer trace;
  trace.answer("ip=203.0.113.7\nloc=SE\n");
  base::FakeClock clock;
  Store store(clock);
  NetAppsOptions o;
  o.clock = &clock;
  o.wanted = [] { return true; };
  o.resolver = "127.0.0.1";
  o.traceURL = trace.url();
  auto opts = std::make_shared<NetAppsOptions>(std::move(o));
  Task task([&](const base::Context& ctx) { RunNetApps(ctx, store, std::move(*opts)); });
  trace.waitRequests(1);
  ASSERT_TRUE(clock.WaitForSleepers(2));  // the passes and the public-address task
  const auto shows = [&] { return text(store, "net.col1").find(me) != std::string::npos; };
  EXPECT_FALSE(shows()) << text(store, "net.col1");

  using testutil::Fd;
  Fd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ASSERT_EQ(::inet_pton(AF_INET, ip->c_str(), &a.sin_addr), 1);
  ASSERT_EQ(::bind(server.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(server.fd, 1), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(server.fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  Fd accepted(::accept(server.fd, nullptr, nullptr));
  ASSERT_GE(accepted.fd, 0);

  clock.Advance(2s);
  EXPECT_TRUE(testutil::Eventually(shows)) << text(store, "net.col1");
}

}  // namespace
}  // namespace vantorel::data
