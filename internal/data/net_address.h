// The local address, the adapter that carries it, the VPN check, and the public address as a
// CDN's trace service sees it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/http_client.h"
#include "data/store.h"

namespace vantorel::data {

struct NetInterface {
  uint32_t index = 0;
  std::string name;
};

struct LocalAddr {
  std::string address;  // empty when unknown
  std::optional<NetInterface> iface;
};

// The address the system would use to reach the resolver (a UDP "connect", no packet sent) and
// the interface that carries it.
LocalAddr localAddress(std::string_view resolver);

// An adapter's description and interface type (131 for tunnels); empty text and 0 when unknown.
struct AdapterInfo {
  std::string description;
  uint32_t type = 0;
};
AdapterInfo adapterInfo(const NetInterface& iface, const std::string& sys = "/sys");

struct VPNState {
  bool active = false;
  std::string name;
};
VPNState detectVPN(const NetInterface& iface, const AdapterInfo& info, bool warp);
VPNState detectVPN(const NetInterface& iface, bool warp, const std::string& sys = "/sys");

struct TraceInfo {
  std::string ip;  // empty when the answer had no parsable "ip" line
  std::string loc;
  bool warp = false;
};
TraceInfo parseTrace(std::string_view text);

// One GET of the trace address with the client (8 s, 8192 bytes); "no ip in the answer" when
// the first 8192 bytes name no address.
base::Result<TraceInfo> fetchWAN(const base::Context& ctx, const base::HttpClient& client,
                                 std::string_view url);

// "https://<resolver>/cdn-cgi/trace", an IPv6 resolver in brackets.
std::string traceURLFor(std::string_view resolver);

// Fetches at once, then 3 s after every wake-up and 300 s after the previous wait began, until
// ctx is cancelled; writes net.wan, net.wan_loc and net.warp under "netapps".
void runWAN(const base::Context& ctx, Store& store, base::Wake& wake, std::string_view url,
            base::Clock& clock = base::SystemClock());

}  // namespace vantorel::data
