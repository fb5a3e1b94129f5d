// The socket tables on Linux: one sock_diag dump per family and protocol, with the tcp_info byte
// counters; /proc/net when the kernel refuses the dump. Owners come from the /proc/<pid>/fd
// links of the sockets' inodes, kept between samples.
#include "data/conn_tables_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <unordered_set>

#include "data/process_names.h"
#include "data/procfs_linux.h"

namespace vantorel::data {
namespace linuxnet {
namespace {

std::optional<uint64_t> hexValue(std::string_view s) {
  if (s.empty() || s.size() > 16) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    v = v << 4 | uint64_t(d);
  }
  return v;
}

// "0100007F:1F90": the address as 32-bit words printed in host order, the port as a number.
std::optional<Endpoint> procEndpoint(std::string_view f, bool v6) {
  const size_t colon = f.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view a = f.substr(0, colon);
  auto port = hexValue(f.substr(colon + 1));
  if (!port || *port > 0xFFFF || f.size() - colon - 1 != 4) return std::nullopt;
  const size_t words = v6 ? 4 : 1;
  if (a.size() != words * 8) return std::nullopt;
  uint8_t b[16];
  for (size_t i = 0; i < words; ++i) {
    auto w = hexValue(a.substr(i * 8, 8));
    if (!w) return std::nullopt;
    const uint32_t word = uint32_t(*w);
    std::memcpy(b + i * 4, &word, 4);
  }
  return Endpoint{v6 ? IPAddr::V6(b) : IPAddr::V4(b), uint16_t(*port)};
}

void setTCPState(sockRow& r, uint32_t state) {
  r.State = std::string(tcpState(state));
  r.Established = state == 1;
  r.Listen = state == 10;
}

void setUDP(sockRow& r) {
  r.UDP = true;
  r.State = "UDP";
  r.Remote = Endpoint{};
}

template <class T>
bool readAt(std::span<const uint8_t> b, size_t off, T& out) {
  if (off > b.size() || b.size() - off < sizeof(T)) return false;
  std::memcpy(&out, b.data() + off, sizeof(T));
  return true;
}

constexpr size_t align4(size_t n) { return (n + 3) & ~size_t(3); }

constexpr size_t kInfoNeed = offsetof(struct tcp_info, tcpi_bytes_received) + sizeof(uint64_t);
static_assert(offsetof(struct tcp_info, tcpi_bytes_acked) + sizeof(uint64_t) <= kInfoNeed);

sockRow diagRow(const inet_diag_msg& m, bool udp) {
  sockRow r;
  uint8_t src[16], dst[16];
  std::memcpy(src, m.id.idiag_src, 16);
  std::memcpy(dst, m.id.idiag_dst, 16);
  const bool v6 = m.idiag_family == AF_INET6;
  r.Local = {v6 ? IPAddr::V6(src) : IPAddr::V4(src), ntohs(m.id.idiag_sport)};
  r.Remote = {v6 ? IPAddr::V6(dst) : IPAddr::V4(dst), ntohs(m.id.idiag_dport)};
  r.Inode = m.idiag_inode;
  r.UID = m.idiag_uid;
  r.Iface = m.id.idiag_if;
  r.Cookie = uint64_t(m.id.idiag_cookie[1]) << 32 | m.id.idiag_cookie[0];
  if (udp) {
    setUDP(r);
  } else {
    setTCPState(r, m.idiag_state);
  }
  return r;
}

// Every state but those of sockets no process holds (no inode, so never owned): SYN-RECV (3)
// with the kernel's pending handshakes (12), and TIME-WAIT (6), of which a machine under load
// has tens of thousands.
constexpr uint32_t kWantedStates = ~(1u << 3 | 1u << 6 | 1u << 12);

// A socket-diagnostics socket, closed with its holder (fd < 0 when it could not be made). The
// kernel answers at once; the receive limit only guards against a stuck reply.
struct diagSocket {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  diagSocket() {
    const timeval tv{1, 0};
    if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~diagSocket() {
    if (fd >= 0) ::close(fd);
  }
  diagSocket(const diagSocket&) = delete;
  diagSocket& operator=(const diagSocket&) = delete;
};

// One dump: request, then datagrams until the end or a fault. Family AF_UNSPEC asks for TCP
// sockets of both families through the older request form: the kernel walks its whole TCP hash
// table (a quarter million buckets on a large machine) once per request, so one request
// instead of one per family halves the cost of a pass.
std::optional<DiagWalk> dump(uint8_t family, uint8_t protocol) {
  const diagSocket sock;
  const int fd = sock.fd;
  if (fd < 0) return std::nullopt;

  static std::atomic<uint32_t> nextSeq{1};
  const uint32_t seq = nextSeq.fetch_add(1, std::memory_order_relaxed);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  auto send = [&](auto& msg, uint16_t type) {
    msg.nh.nlmsg_len = sizeof msg;
    msg.nh.nlmsg_type = type;
    msg.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    msg.nh.nlmsg_seq = seq;
    msg.req.idiag_states = kWantedStates;
    if (protocol == IPPROTO_TCP) msg.req.idiag_ext = 1 << (INET_DIAG_INFO - 1);
    return ::sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
           ssize_t(sizeof msg);
  };
  bool sent;
  if (family == AF_UNSPEC) {
    if (protocol != IPPROTO_TCP) return std::nullopt;
    struct {
      nlmsghdr nh;
      inet_diag_req req;
    } msg{};
    msg.req.idiag_family = AF_INET;  // ignored by this form, which always answers both
    sent = send(msg, TCPDIAG_GETSOCK);
  } else {
    struct {
      nlmsghdr nh;
      inet_diag_req_v2 req;
    } msg{};
    msg.req.sdiag_family = family;
    msg.req.sdiag_protocol = protocol;
    sent = send(msg, SOCK_DIAG_BY_FAMILY);
  }
  if (!sent) return std::nullopt;
  DiagWalk out;
  alignas(8) static thread_local uint8_t buf[65536];
  for (;;) {
    sockaddr_nl from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n =
        ::recvfrom(fd, buf, sizeof buf, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || size_t(n) > sizeof buf) return std::nullopt;
    if (from.nl_pid != 0) continue;  // only the kernel answers a dump
    switch (walkDiag(std::span<const uint8_t>(buf, size_t(n)), protocol == IPPROTO_UDP, seq, out)) {
      case DiagStep::More:
        break;
      case DiagStep::Done:
        return out;
      case DiagStep::Failed:
        return std::nullopt;
    }
  }
}

std::optional<uint64_t> socketInode(std::string_view link) {
  constexpr std::string_view kPrefix = "socket:[";
  if (link.size() < kPrefix.size() + 2 || link.substr(0, kPrefix.size()) != kPrefix ||
      link.back() != ']') {
    return std::nullopt;
  }
  return linuxfs::parseU64(link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1));
}

}  // namespace

std::string_view tcpState(uint32_t state) {
  switch (state) {
    case 1:
      return "ESTAB";
    case 2:
      return "SYN";
    case 3:
      return "SYN-RCV";
    case 4:
    case 5:
      return "FIN-WAIT";
    case 6:
      return "TIME-WAIT";
    case 7:
      return "CLOSED";
    case 8:
      return "CLOSE-WAIT";
    case 9:
      return "LAST-ACK";
    case 10:
      return "LISTEN";
    case 11:
      return "CLOSING";
    default:
      return "?";
  }
}

std::optional<bool> tcpOpen(const sockRow& r) {
  if (r.UDP || r.Cookie == 0) return std::nullopt;
  const diagSocket sock;
  const int fd = sock.fd;
  if (fd < 0) return std::nullopt;
  struct {
    nlmsghdr nh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nh.nlmsg_len = sizeof msg;
  msg.nh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nh.nlmsg_flags = NLM_F_REQUEST;
  msg.nh.nlmsg_seq = 1;
  msg.req.sdiag_family = r.Local.addr.is6() ? AF_INET6 : AF_INET;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  msg.req.id.idiag_sport = htons(r.Local.port);
  msg.req.id.idiag_dport = htons(r.Remote.port);
  std::memcpy(msg.req.id.idiag_src, r.Local.addr.bytes().data(), 16);
  std::memcpy(msg.req.id.idiag_dst, r.Remote.addr.bytes().data(), 16);
  msg.req.id.idiag_if = r.Iface;
  msg.req.id.idiag_cookie[0] = uint32_t(r.Cookie);
  msg.req.id.idiag_cookie[1] = uint32_t(r.Cookie >> 32);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      ssize_t(sizeof msg)) {
    return std::nullopt;
  }
  alignas(8) uint8_t buf[8192];
  ssize_t n;
  do {
    n = ::recv(fd, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  nlmsghdr h;
  if (n < ssize_t(sizeof h)) return std::nullopt;
  std::memcpy(&h, buf, sizeof h);
  // The same connection may live on in TIME-WAIT or orphaned, with the same cookie and no inode:
  // no process holds it any more.
  inet_diag_msg m;
  if (h.nlmsg_type == SOCK_DIAG_BY_FAMILY) {
    if (size_t(n) < NLMSG_HDRLEN + sizeof m) return std::nullopt;
    std::memcpy(&m, buf + NLMSG_HDRLEN, sizeof m);
    return m.idiag_inode == uint32_t(r.Inode);
  }
  nlmsgerr e;
  if (h.nlmsg_type != NLMSG_ERROR || size_t(n) < NLMSG_HDRLEN + sizeof e) return std::nullopt;
  std::memcpy(&e, buf + NLMSG_HDRLEN, sizeof e);
  if (e.error == -ENOENT) return false;
  return std::nullopt;
}

std::optional<sockRow> parseProcNetLine(std::string_view line, bool udp, bool v6) {
  const auto f = linuxfs::fields(line);
  if (f.size() < 10 || f[0].empty() || f[0].back() != ':') return std::nullopt;
  auto local = procEndpoint(f[1], v6);
  auto remote = procEndpoint(f[2], v6);
  auto state = hexValue(f[3]);
  auto inode = linuxfs::parseU64(f[9]);
  auto uid = linuxfs::parseU64(f[7]);
  if (!local || !remote || !state || *state > 0xFF || !inode || !uid || *uid > 0xFFFFFFFFu) {
    return std::nullopt;
  }
  sockRow r;
  r.Local = *local;
  r.Remote = *remote;
  r.Inode = *inode;
  r.UID = uint32_t(*uid);
  if (udp) {
    setUDP(r);
  } else {
    setTCPState(r, uint32_t(*state));
  }
  return r;
}

std::vector<sockRow> parseProcNet(std::string_view text, bool udp, bool v6) {
  std::vector<sockRow> out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (auto r = parseProcNetLine(line, udp, v6)) out.push_back(std::move(*r));
  }
  return out;
}

DiagStep walkDiag(std::span<const uint8_t> d, bool udp, uint32_t seq, DiagWalk& out) {
  size_t off = 0;
  while (off < d.size()) {
    nlmsghdr h;
    if (!readAt(d, off, h) || h.nlmsg_len < sizeof h || h.nlmsg_len > d.size() - off) {
      return DiagStep::Failed;
    }
    const auto msg = d.subspan(off, h.nlmsg_len);
    // The next message starts on a 4-byte boundary; the last one may end the datagram early.
    off += std::min(align4(h.nlmsg_len), d.size() - off);
    if (h.nlmsg_seq != seq) continue;  // a late answer to an earlier request
    if (h.nlmsg_type == NLMSG_DONE) return DiagStep::Done;
    if (h.nlmsg_type == NLMSG_ERROR) return DiagStep::Failed;
    // The reply carries the request's type: the current form or the older TCP one.
    if (h.nlmsg_type != SOCK_DIAG_BY_FAMILY && h.nlmsg_type != TCPDIAG_GETSOCK) continue;
    const size_t body = NLMSG_HDRLEN;
    inet_diag_msg m;
    if (!readAt(msg, body, m)) return DiagStep::Failed;
    if (m.idiag_family != AF_INET && m.idiag_family != AF_INET6) return DiagStep::Failed;
    sockRow r = diagRow(m, udp);
    size_t a = body + align4(sizeof m);
    while (a < msg.size()) {
      rtattr at;
      if (!readAt(msg, a, at) || at.rta_len < sizeof at || at.rta_len > msg.size() - a) {
        return DiagStep::Failed;
      }
      if (at.rta_type == INET_DIAG_INFO && !udp) {
        const size_t plen = at.rta_len - sizeof at;
        if (plen >= kInfoNeed) {
          const size_t p = a + align4(sizeof at);
          uint64_t acked = 0, received = 0;
          if (!readAt(msg, p + offsetof(struct tcp_info, tcpi_bytes_acked), acked) ||
              !readAt(msg, p + offsetof(struct tcp_info, tcpi_bytes_received), received)) {
            return DiagStep::Failed;
          }
          r.Out = acked;
          r.In = received;
          r.Bytes = true;
        } else {
          out.shortInfo = true;
        }
      }
      a += align4(at.rta_len);
    }
    out.rows.push_back(std::move(r));
  }
  return DiagStep::More;
}

namespace {

class procDir : public procFds {
 public:
  explicit procDir(const std::string& proc)
      : proc_(proc),
        root_(::open(proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
        clocks_(linuxfs::ownProcRoot(proc)) {}
  ~procDir() override {
    if (root_ >= 0) ::close(root_);
  }
  procDir(const procDir&) = delete;
  procDir& operator=(const procDir&) = delete;

  std::vector<uint32_t> pids() override {
    // While no process has started, the last listing holds every process (and some that ended,
    // whose reads fail): listing a large machine costs more than the search it serves.
    const std::optional<uint64_t> forks = linuxfs::forkCount(proc_);
    if (forks && forks == forks_) return listed_;
    std::vector<uint32_t> out;
    if (root_ < 0) return out;
    const int fd = ::openat(root_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return out;
    DIR* d = ::fdopendir(fd);
    if (!d) {
      ::close(fd);
      return out;
    }
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
      if (auto pid = linuxfs::parseU64(e->d_name); pid && *pid <= 0xFFFFFFFFu) {
        out.push_back(uint32_t(*pid));
      }
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    listed_ = out;
    forks_ = forks;
    return out;
  }

  std::optional<uint32_t> user(uint32_t pid) override {
    struct stat st {};
    if (root_ < 0 || ::fstatat(root_, std::to_string(pid).c_str(), &st, 0) != 0) {
      return std::nullopt;
    }
    return uint32_t(st.st_uid);
  }

  std::optional<uint64_t> cpuTime(uint32_t pid) override {
    return clocks_ ? linuxfs::processCPUTime(pid) : std::nullopt;
  }

  std::optional<std::vector<uint64_t>> sockets(uint32_t pid) override {
    if (root_ < 0) return std::nullopt;
    const int fdDir =
        ::openat(root_, (std::to_string(pid) + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDir < 0) return std::nullopt;  // another user's process, or gone
    DIR* d = ::fdopendir(fdDir);
    if (!d) {
      ::close(fdDir);
      return std::nullopt;
    }
    std::vector<uint64_t> out;
    char link[64];
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const ssize_t n = ::readlinkat(::dirfd(d), e->d_name, link, sizeof link);
      if (n <= 0 || size_t(n) >= sizeof link) continue;
      if (auto ino = socketInode(std::string_view(link, size_t(n)))) out.push_back(*ino);
    }
    ::closedir(d);
    return out;
  }

 private:
  const std::string proc_;
  const int root_;
  const bool clocks_;              // its pids are this system's, whose CPU clocks can be asked
  std::vector<uint32_t> listed_;   // the last listing
  std::optional<uint64_t> forks_;  // the machine's fork count when it was taken
};

}  // namespace

std::unique_ptr<procFds> newProcFds(const std::string& proc) {
  return std::make_unique<procDir>(proc);
}

ownerMap::ownerMap(std::unique_ptr<procFds> fds, base::Clock& clock, openCheck open)
    : fds_(std::move(fds)), clock_(clock), open_(std::move(open)) {}

void ownerMap::assign(std::vector<sockRow>& rows) {
  const base::MonoTime now = clock_.Mono();
  // After a long pause (nobody read the tables) pids may belong to other processes now.
  if (listed_ && now - sampledAt_ > kFullWalk) {
    owners_.clear();
    holders_.clear();
    known_.clear();
    listed_ = false;
  }
  sampledAt_ = now;

  wantedMap table;
  for (const auto& r : rows) {
    if (r.Inode != 0) table.emplace(r.Inode, r.UID);
  }
  std::erase_if(owners_, [&](const auto& e) { return !table.contains(e.first); });
  std::erase_if(unowned_, [&](uint64_t ino) { return !table.contains(ino); });
  forgetEnded();

  const bool due = !walked_ || now - walkedAt_ >= kFullWalk;
  wantedMap wanted;
  for (const auto& [ino, uid] : table) {
    if (owners_.contains(ino) || (!due && unowned_.contains(ino))) continue;
    wanted.emplace(ino, uid);
  }
  if (open_ && !wanted.empty() && wanted.size() <= kChecked) {
    for (const auto& r : rows) {
      if (wanted.contains(r.Inode) && open_(r) == false) wanted.erase(r.Inode);
    }
  }
  if (!wanted.empty()) {
    search(wanted, table, due);
    for (const auto& [ino, uid] : wanted) unowned_.insert(ino);
  }
  for (auto& r : rows) {
    auto it = owners_.find(r.Inode);
    r.PID = r.Inode != 0 && it != owners_.end() ? it->second : 0;
  }
}

// A socket whose holder ended may live on in a child: it is looked for again.
void ownerMap::forgetEnded() {
  for (auto it = holders_.begin(); it != holders_.end();) {
    const uint32_t pid = it->first;
    if (auto uid = fds_->user(pid)) {
      users_[pid] = *uid;
      ++it;
      continue;
    }
    std::erase_if(owners_, [&](const auto& e) { return e.second == pid; });
    known_.erase(pid);
    users_.erase(pid);
    it = holders_.erase(it);
  }
}

std::optional<uint32_t> ownerMap::userOf(uint32_t pid) {
  if (auto it = users_.find(pid); it != users_.end()) return it->second;
  auto uid = fds_->user(pid);
  if (uid) users_.emplace(pid, *uid);
  return uid;
}

const std::vector<uint64_t>& ownerMap::socketsOf(uint32_t pid, fdsRead& p) {
  // The clock before the read: a process that runs in between is read again next time.
  const std::optional<uint64_t> cpu = fds_->cpuTime(pid);
  if (p.read && cpu && p.cpu == cpu) return p.sockets;
  auto socks = fds_->sockets(pid);
  p.read = true;
  p.cpu = cpu;
  p.sockets = socks ? std::move(*socks) : std::vector<uint64_t>();
  return p.sockets;
}

void ownerMap::look(uint32_t pid, uint32_t uid, wantedMap& wanted, const wantedMap& table) {
  const std::vector<uint64_t>& socks = socketsOf(pid, known_[pid]);
  bool holds = false, took = false;
  for (uint64_t ino : socks) {
    if (!table.contains(ino)) continue;  // a local socket, or one the tables leave out
    holds = true;
    if (auto w = wanted.find(ino); w != wanted.end() && w->second == uid) {
      owners_.emplace(ino, pid);
      unowned_.erase(ino);
      wanted.erase(w);
      took = true;
    }
  }
  if (took) {
    holders_[pid] = ++stamp_;
  } else if (holds) {
    holders_.try_emplace(pid, 0);
  }
}

void ownerMap::search(wantedMap& wanted, const wantedMap& table, bool due) {
  std::unordered_set<uint32_t> uids;
  for (const auto& [ino, uid] : wanted) uids.insert(uid);
  // A socket is held by processes of its own user: the others' descriptors are not read.
  std::unordered_set<uint32_t> read;
  auto tryPid = [&](uint32_t pid) {
    if (read.contains(pid)) return;
    auto uid = userOf(pid);
    if (!uid || !uids.contains(*uid)) return;
    read.insert(pid);
    look(pid, *uid, wanted, table);
  };

  // The holders that took new sockets last, the latest first.
  std::vector<std::pair<uint64_t, uint32_t>> byStamp;
  byStamp.reserve(holders_.size());
  for (const auto& [pid, stamp] : holders_) byStamp.emplace_back(stamp, pid);
  std::sort(byStamp.begin(), byStamp.end(), std::greater<>());
  const size_t recent = std::min(byStamp.size(), kRecent);
  for (size_t i = 0; i < recent && !wanted.empty(); ++i) tryPid(byStamp[i].second);
  if (wanted.empty()) return;

  // The processes that started since the last look; pids of processes that ended may come back
  // for others, so they count as new then.
  const std::vector<uint32_t> pids = fds_->pids();
  const std::unordered_set<uint32_t> running(pids.begin(), pids.end());
  std::erase_if(known_, [&](const auto& e) { return !running.contains(e.first); });
  std::erase_if(users_, [&](const auto& e) { return !running.contains(e.first); });
  const bool first = !listed_;
  for (uint32_t pid : pids) {
    if (wanted.empty()) break;
    if (!known_.contains(pid)) tryPid(pid);
  }
  // Then the other holders: some hold thousands of descriptors, and a new process is a few.
  for (size_t i = recent; i < byStamp.size() && !wanted.empty(); ++i) tryPid(byStamp[i].second);
  // The first look went through every process, as a full walk: none of them is new afterwards.
  // Later a process is known once read, so a new one that the search did not reach stays new.
  if (first) {
    for (uint32_t pid : pids) known_.try_emplace(pid);
    listed_ = true;
    walked_ = true;
    walkedAt_ = clock_.Mono();
    return;
  }

  // Everything else, at most every kFullWalk.
  if (wanted.empty() || !due) return;
  walked_ = true;
  walkedAt_ = clock_.Mono();
  for (uint32_t pid : pids) {
    if (wanted.empty()) return;
    tryPid(pid);
  }
}

}  // namespace linuxnet

namespace {

using namespace std::chrono_literals;

class linuxNet : public netSampler {
 public:
  linuxNet(const NetSamplerOptions& o, std::unique_ptr<linuxnet::procFds> fds,
           linuxnet::ownerMap::openCheck open)
      : o_(o),
        clock_(o.clock ? *o.clock : base::SystemClock()),
        fds_(*fds),
        owners_(std::move(fds), clock_, std::move(open)) {}

  void close() override {}

  netSample sample() override {
    struct Table {
      uint8_t family;
      uint8_t protocol;
      const char* file;
    };
    static constexpr Table kTables[] = {{AF_INET, IPPROTO_TCP, "tcp"},
                                        {AF_INET6, IPPROTO_TCP, "tcp6"},
                                        {AF_INET, IPPROTO_UDP, "udp"},
                                        {AF_INET6, IPPROTO_UDP, "udp6"}};
    netSample out;
    bool counters = true;
    // Both TCP tables in one walk of the kernel's table where the kernel offers it.
    std::optional<linuxnet::DiagWalk> tcp;
    if (o_.netlink) tcp = linuxnet::dump(AF_UNSPEC, IPPROTO_TCP);
    if (tcp) {
      // In the order two requests would give: IPv4, then IPv6.
      std::stable_partition(tcp->rows.begin(), tcp->rows.end(),
                            [](const sockRow& r) { return !r.Local.addr.is6(); });
    }
    for (const auto& t : kTables) {
      const bool udp = t.protocol == IPPROTO_UDP;
      std::optional<linuxnet::DiagWalk> w;
      if (!udp && tcp) {
        if (t.family == AF_INET6) continue;  // came with IPv4 in the one request above
        w = std::move(tcp);
      } else if (o_.netlink) {
        w = linuxnet::dump(t.family, t.protocol);
      }
      if (w) {
        if (!udp && w->shortInfo) counters = false;
        keepOwnable(std::move(w->rows), out.rows);
        continue;
      }
      if (!udp) counters = false;
      if (auto text = linuxfs::readText(o_.proc + "/net/" + t.file)) {
        keepOwnable(linuxnet::parseProcNet(*text, udp, t.family == AF_INET6), out.rows);
      }
    }
    out.bytes = counters;
    owners_.assign(out.rows);
    refreshNames(out.rows);
    out.names = names_;
    return out;
  }

 private:
  // A socket without an inode (TIME-WAIT, a pending handshake, an orphan) is held by no process:
  // it is left out, so a sample grows with the sockets processes hold, not with past traffic.
  static void keepOwnable(std::vector<sockRow>&& rows, std::vector<sockRow>& out) {
    for (auto& r : rows) {
      if (r.Inode != 0) out.push_back(std::move(r));
    }
  }

  // Names only of the rows' processes, each read when it first shows; all of them again every
  // 30 s and whenever a process above 4 shows without one. Processes 1 to 4 force no refresh.
  // Between refreshes a process that ran since its last look has its comm read: one that differs
  // from the comm kept with its name means another program (an exec), named anew.
  void refreshNames(const std::vector<sockRow>& rows) {
    const auto now = clock_.Mono();
    bool refresh = !namesRead_ || now - namesAt_ > 30s;
    for (const auto& r : rows) {
      if (refresh) break;
      if (r.PID > 4 && !names_.contains(r.PID)) refresh = true;
    }
    if (refresh) {
      names_.clear();
      looked_.clear();
      namesRead_ = true;
      namesAt_ = now;
    }
    ++samples_;
    for (const auto& r : rows) {
      if (r.PID == 0) continue;
      auto [it, first] = looked_.try_emplace(r.PID);
      looked& l = it->second;
      if (l.sample == samples_) continue;  // its other sockets
      l.sample = samples_;
      // The clock before the reads: a process that runs in between is looked at again next time.
      const std::optional<uint64_t> cpu = fds_.cpuTime(r.PID);
      if (!first && cpu && cpu == l.cpu) continue;  // it has not run, so it cannot have exec'd
      l.cpu = cpu;
      auto comm = processComm(o_.proc, r.PID);
      if (!first && comm == l.comm) continue;
      l.comm = std::move(comm);
      if (auto name = processName(o_.proc, r.PID)) {
        names_.insert_or_assign(r.PID, std::move(*name));
      } else {
        names_.erase(r.PID);
      }
    }
  }

  NetSamplerOptions o_;
  base::Clock& clock_;
  linuxnet::procFds& fds_;  // owned by owners_, which outlives every use here
  linuxnet::ownerMap owners_;
  std::map<uint32_t, std::string> names_;
  // The processes looked at since the last refresh: the comm kept with the name, and the CPU
  // clock at the last look.
  struct looked {
    std::optional<std::string> comm;
    std::optional<uint64_t> cpu;
    uint64_t sample = 0;  // the last sample that looked
  };
  std::unordered_map<uint32_t, looked> looked_;
  uint64_t samples_ = 0;
  bool namesRead_ = false;
  base::MonoTime namesAt_{};
};

}  // namespace

namespace linuxnet {

std::unique_ptr<netSampler> newSampler(const NetSamplerOptions& o, std::unique_ptr<procFds> fds,
                                       ownerMap::openCheck open) {
  return std::make_unique<linuxNet>(o, std::move(fds), std::move(open));
}

}  // namespace linuxnet

std::unique_ptr<netSampler> newNetSampler(const NetSamplerOptions& o) {
  return linuxnet::newSampler(o, linuxnet::newProcFds(o.proc),
                              o.netlink ? linuxnet::tcpOpen : linuxnet::ownerMap::openCheck());
}

}  // namespace vantorel::data
