// The local check on Linux: the route's source address through a connected UDP socket, the
// interface from getifaddrs, and the adapter's kind from /sys/class/net.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "base/text.h"
#include "data/ip_addr.h"
#include "data/net_address.h"
#include "data/procfs_linux.h"

namespace vantorel::data {
namespace {

// Reads the family tag and copies the address bytes, which the socket structs hold in network
// order. Null or any other family gives nullopt.
std::optional<IPAddr> sockAddr(const sockaddr* sa) {
  if (sa == nullptr) return std::nullopt;
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    return IPAddr::V4(reinterpret_cast<const uint8_t*>(&in->sin_addr));
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    return IPAddr::V6(in6->sin6_addr.s6_addr);
  }
  return std::nullopt;
}

// The address the kernel picks as the source for a route to the target.
std::optional<IPAddr> routeSource(const IPAddr& target) {
  sockaddr_storage ss{};
  socklen_t len;
  if (target.is4()) {
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    in->sin_family = AF_INET;
    // connect needs a port but sends nothing on a datagram socket. It only fixes the route, whose
    // source address getsockname then reports.
    in->sin_port = htons(53);
    std::memcpy(&in->sin_addr, target.bytes().data(), 4);
    len = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(53);
    std::memcpy(&in6->sin6_addr, target.bytes().data(), 16);
    len = sizeof(sockaddr_in6);
  }
  const int fd = ::socket(ss.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<IPAddr> out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0) {
    sockaddr_storage local{};
    socklen_t llen = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &llen) == 0) {
      out = sockAddr(reinterpret_cast<sockaddr*>(&local));
    }
  }
  ::close(fd);
  return out;
}

bool safeName(std::string_view n) {
  // Rejects names that would leave the class/net folder or reach below it, such as ".." or "a/b".
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string_view::npos;
}

}  // namespace

LocalAddr localAddress(std::string_view resolver) {
  auto target = IPAddr::Parse(resolver);
  // An unparsable resolver, or no route to it, gives an empty address and no interface.
  if (!target) return {};
  auto local = routeSource(*target);
  if (!local) return {};
  LocalAddr out{local->String(), std::nullopt};
  ifaddrs* list = nullptr;
  // If the interface list can't be read, the address is still returned.
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    auto a = sockAddr(i->ifa_addr);
    // The first entry whose address equals the route source names the interface. if_nametoindex
    // gives 0 when the name no longer resolves.
    if (!a || *a != *local || i->ifa_name == nullptr) continue;
    out.iface = NetInterface{::if_nametoindex(i->ifa_name), i->ifa_name};
    break;
  }
  ::freeifaddrs(list);
  return out;
}

AdapterInfo adapterInfo(const NetInterface& iface, const std::string& sys) {
  std::string name = iface.name;
  // When the name is empty, the index is resolved to a name.
  if (name.empty()) {
    char buf[IF_NAMESIZE];
    if (::if_indextoname(iface.index, buf) != nullptr) name = buf;
  }
  if (!safeName(name)) return {};
  const std::string dir = sys + "/class/net/" + name;
  auto type = linuxfs::readInt(dir + "/type");
  // With no readable type file the adapter is unknown: empty description and type 0.
  if (!type) return {};
  std::string driver;
  char link[4096];
  const ssize_t n = ::readlink((dir + "/device/driver").c_str(), link, sizeof link);
  // readlink writes no terminating NUL, so the length bounds the view. A result that fills the
  // whole buffer may be cut, so it is skipped.
  if (n > 0 && size_t(n) < sizeof link) {
    std::string_view l(link, size_t(n));
    // Keeps the part after the last slash, so "../../../bus/virtio/drivers/virtio_net" gives
    // "virtio_net". With no slash, npos plus one is 0 and the whole target is kept.
    driver = std::string(l.substr(l.rfind('/') + 1));
  }
  std::string devtype;
  if (auto ue = linuxfs::readText(dir + "/uevent")) {
    for (const auto& line : base::Split(*ue, "\n")) {
      // If there are several DEVTYPE lines, the last one wins.
      if (line.rfind("DEVTYPE=", 0) == 0) devtype = line.substr(8);
    }
  }
  AdapterInfo out;
  out.description = driver;
  // Joins the driver and the device type with a space, as in "iwlwifi wlan".
  if (!devtype.empty()) out.description += (driver.empty() ? "" : " ") + devtype;
  // Tun/tap devices, devices without a link layer (WireGuard among them) and the IP tunnels
  // (ipip, ip6tnl, sit, gre, ip6gre) are tunnels.
  switch (*type) {
    case 65534:
    case 768:
    case 769:
    case 776:
    case 778:
    case 823:
      out.type = 131;
      break;
    case 772:
      out.type = 24;
      break;  // loopback
    case 1:
      // Type 1 is split by the uevent device type: "wlan" gives 71, anything else gives 6.
      out.type = devtype == "wlan" ? 71 : 6;
      break;
    default:
      out.type = 1;
      break;
  }
  // A tun_flags file overrides the table, so a tap device of type 1 still reports 131.
  if (linuxfs::exists(dir + "/tun_flags")) out.type = 131;
  return out;
}

}  // namespace vantorel::data
