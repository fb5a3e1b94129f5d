#include "testutil/tcp_side.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "testutil/fd.h"

namespace vantorel::testutil {

std::optional<TcpSide> LoopbackTcpSide(int local, int remote) {
  const Fd sock(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (sock.fd < 0) return std::nullopt;
  // Without NLM_F_DUMP the request names one socket, found through the kernel's hash.
  struct {
    nlmsghdr nh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nh.nlmsg_len = sizeof msg;
  msg.nh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nh.nlmsg_flags = NLM_F_REQUEST;
  msg.req.sdiag_family = AF_INET;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  msg.req.id.idiag_sport = htons(uint16_t(local));
  msg.req.id.idiag_dport = htons(uint16_t(remote));
  msg.req.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
  msg.req.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(sock.fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      ssize_t(sizeof msg)) {
    return std::nullopt;
  }
  alignas(nlmsghdr) char buf[8192];
  ssize_t n;
  do {
    n = ::recv(sock.fd, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  // One message answers: the socket, or an error (no such socket, or the kernel cannot answer).
  const auto* h = reinterpret_cast<const nlmsghdr*>(buf);
  if (size_t(n) < sizeof(nlmsghdr) || h->nlmsg_len > size_t(n)) return std::nullopt;
  if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return std::nullopt;
  }
  const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
  // Where the connection is gone the look-up may find the port's listener instead.
  if (ntohs(m->id.idiag_sport) != local || ntohs(m->id.idiag_dport) != remote) return std::nullopt;
  return TcpSide{.open = m->idiag_state == 1,  // TCP_ESTABLISHED
                 .held = m->idiag_inode != 0,
                 .unread = m->idiag_rqueue,
                 .unsent = m->idiag_wqueue};
}

}  // namespace vantorel::testutil
