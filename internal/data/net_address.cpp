/*
 * Decides whether the active interface is a VPN and tracks the public address a CDN trace page
 * reports. detectVPN takes adapter details from adapterInfo, or from the caller, and checks them
 * against a WARP flag, the tunnel type and a keyword list. runWAN loops, calling fetchWAN, which
 * fetches with the given HttpClient and hands the body to parseTrace. Each outcome is written to
 * the store under "netapps". The given clock paces the loop, and a Wake shortens the wait after a
 * network change.
 */
#include "data/net_address.h"

#include <array>
#include <chrono>

#include "base/text.h"
#include "data/ip_addr.h"

namespace vantorel::data {

using namespace std::chrono_literals;

namespace {

// Lower-case fragments matched anywhere in the lower-cased "name description" text. For example,
// "Teredo Tunneling Pseudo-Interface" contains "tun", so it counts as a VPN.
constexpr std::array<std::string_view, 33> kVPNWords = {"vpn",
                                                        "wireguard",
                                                        "wintun",
                                                        "nordlynx",
                                                        "openvpn",
                                                        "tap-windows",
                                                        "tap-",
                                                        "tun",
                                                        "proton",
                                                        "mullvad",
                                                        "surfshark",
                                                        "windscribe",
                                                        "private internet access",
                                                        "pia ",
                                                        "anyconnect",
                                                        "cisco",
                                                        "fortinet",
                                                        "forticlient",
                                                        "globalprotect",
                                                        "pangp",
                                                        "zerotier",
                                                        "tailscale",
                                                        "zscaler",
                                                        "cloudflare warp",
                                                        "warp",
                                                        "hamachi",
                                                        "softether",
                                                        "wan miniport",
                                                        "ikev2",
                                                        "sstp",
                                                        "l2tp",
                                                        "pptp",
                                                        "ipsec"};

// The type adapterInfo reports for tunnels.
constexpr uint32_t kTunnelType = 131;

}  // namespace

VPNState detectVPN(const NetInterface& iface, const AdapterInfo& info, bool warp) {
  // WARP is checked first and names the VPN "WARP" rather than the interface.
  if (warp) return {true, "WARP"};
  if (info.type == kTunnelType) return {true, iface.name};
  const std::string search = base::ToLowerASCII(iface.name + " " + info.description);
  for (auto w : kVPNWords) {
    if (search.find(w) != std::string::npos) return {true, iface.name};
  }
  return {};
}

VPNState detectVPN(const NetInterface& iface, bool warp, const std::string& sys) {
  return detectVPN(iface, adapterInfo(iface, sys), warp);
}

TraceInfo parseTrace(std::string_view text) {
  TraceInfo out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The last line needs no trailing newline.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // Trimming both ends handles CRLF answers and indented lines. Spaces around '=' stay, so "ip =
    // x" has the key "ip " and is skipped.
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r')) {
      line.remove_prefix(1);
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    if (key == "ip") {
      // An unparsable address keeps the earlier one, and a later valid line replaces it. The
      // normalised form is stored, so "2001:0DB8:…:00AB" becomes "2001:db8::ab".
      if (auto a = IPAddr::Parse(value)) out.ip = a->String();
    } else if (key == "loc") {
      out.loc = std::string(value);
    } else if (key == "warp") {
      // The comparison is case-sensitive and the last warp line decides, so "warp=on" followed by
      // "warp=ON" ends false.
      out.warp = value == "on" || value == "plus";
    }
  }
  return out;
}

base::Result<TraceInfo> fetchWAN(const base::Context& ctx, const base::HttpClient& client,
                                 std::string_view url) {
  auto res = client.Get(ctx, url);
  if (!res) return base::Fail(res.error());
  // Whatever status came, the body is read; the client has cut it at its cap.
  std::string_view body = res->body;
  // Only the first 8192 bytes are parsed, so an ip line after them is missed and the fetch fails.
  if (body.size() > 8192) body = body.substr(0, 8192);
  TraceInfo t = parseTrace(body);
  // The HTTP status is not checked; only an address in the body counts as success.
  if (t.ip.empty()) return base::Fail("no ip in the answer");
  return t;
}

std::string traceURLFor(std::string_view resolver) {
  // A colon marks an IPv6 literal, which a URL needs in brackets.
  const std::string host = resolver.find(':') != std::string_view::npos
                               ? "[" + std::string(resolver) + "]"
                               : std::string(resolver);
  return "https://" + host + "/cdn-cgi/trace";
}

void runWAN(const base::Context& ctx, Store& store, base::Wake& wake, std::string_view url,
            base::Clock& clock) {
  base::HttpOptions ho;
  ho.timeout = 8s;
  ho.max_body = 8192;
  const base::HttpClient client(ho);
  // Each turn makes one fetch. The first runs at once, with no wait before it.
  for (;;) {
    auto t = fetchWAN(ctx, client, url);
    // The check comes before any write, so a fetch cut short by shutdown leaves the store as it
    // was.
    if (ctx.Cancelled()) return;
    if (t) {
      store.SetMany(
          "netapps",
          {{"net.wan", t->ip}, {"net.wan_loc", t->loc}, {"net.warp", t->warp ? "on" : "off"}});
    } else {
      // net.warp is not written here, so its last value stays through a failure.
      store.SetMany("netapps", {{"net.wan", "UNREACHABLE"}, {"net.wan_loc", ""}});
    }
    // A wake-up that came during the fetch is taken without sleeping.
    const auto r = wake.TryReceive() ? base::WaitResult::Woken : clock.Sleep(ctx, 300s, &wake);
    switch (r) {
      case base::WaitResult::Cancelled:
        return;
      case base::WaitResult::Woken:
        // Lets a burst of network changes settle; shutdown does not wait for it.
        if (clock.Sleep(ctx, 3s) == base::WaitResult::Cancelled) return;
        break;
      case base::WaitResult::Elapsed:
        break;
    }
  }
}

}  // namespace vantorel::data
