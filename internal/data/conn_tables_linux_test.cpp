// The Linux socket tables: the /proc/net lines, the sock_diag reply walker, owners over a fake
// /proc tree, and real sockets on loopback through both the netlink dump and /proc/net.
#include "data/conn_tables_linux.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "data/procfs_linux.h"
#include "data/testing/fake_machine.h"
#include "testutil/fd.h"

namespace vantorel::data {
namespace {

using namespace std::chrono_literals;
using testing::FakeMachine;

TEST(ProcNet, Lines) {
  if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "little-endian texts";
  const struct {
    const char* line;
    bool udp, v6;
    bool ok;
    const char* local;
    const char* remote;
    const char* state;
    uint64_t inode;
  } cases[] = {
      {"   0: 0100007F:0277 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
       "0 12345 1 0000000000000000 100 0 0 10 0",
       false, false, true, "127.0.0.1:631", "0.0.0.0:0", "LISTEN", 12345},
      {"  12: 0A01A8C0:C350 04040808:01BB 01 00000000:00000000 02:000A3F1B 00000000  1000        "
       "0 777 2 0000000000000000 20 4 30 10 -1",
       false, false, true, "192.168.1.10:50000", "8.8.4.4:443", "ESTAB", 777},
      {"   3: 0100007F:1F90 0100007F:D431 06 00000000:00000000 03:00001770 00000000     0        "
       "0 0 3 0000000000000000",
       false, false, true, "127.0.0.1:8080", "127.0.0.1:54321", "TIME-WAIT", 0},
      {"   0: 00000000000000000000000001000000:0277 00000000000000000000000000000000:0000 0A "
       "00000000:00000000 00:00000000 00000000     0        0 4242 1 0000000000000000 100 0 0 10 0",
       false, true, true, "[::1]:631", "[::]:0", "LISTEN", 4242},
      {"  104: 00000000:14E9 00000000:0000 07 00000000:00000000 00:00000000 00000000   104        "
       "0 31337 2 0000000000000000 0",
       true, false, true, "0.0.0.0:5353", "", "UDP", 31337},
      {"  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
       "timeout inode",
       false, false, false, "", "", "", 0},
      {"   0: 0100007F:0277 00000000:0000 0A 00000000:00000000 00:00000000", false, false, false,
       "", "", "", 0},
      {"   0: 0100007G:0277 00000000:0000 0A 0 0 0 0 0 1", false, false, false, "", "", "", 0},
      {"   0: 0100007F:10277 00000000:0000 0A 0 0 0 0 0 1", false, false, false, "", "", "", 0},
      {"   0: 0100007F:0277 00000000:0000 0A 0 0 0 0 0 1", false, true, false, "", "", "", 0},
  };
  for (const auto& c : cases) {
    auto r = linuxnet::parseProcNetLine(c.line, c.udp, c.v6);
    ASSERT_EQ(r.has_value(), c.ok) << c.line;
    if (!r) continue;
    EXPECT_EQ(endpointString(r->Local), c.local);
    if (c.udp) {
      EXPECT_FALSE(r->Remote.addr.valid());
      EXPECT_TRUE(r->UDP);
    } else {
      EXPECT_EQ(endpointString(r->Remote), c.remote);
    }
    EXPECT_EQ(r->State, c.state);
    EXPECT_EQ(r->Listen, std::string(c.state) == "LISTEN");
    EXPECT_EQ(r->Established, std::string(c.state) == "ESTAB");
    EXPECT_EQ(r->Inode, c.inode);
    EXPECT_FALSE(r->Bytes);
  }
}

TEST(ProcNet, KernelStates) {
  const char* want[] = {"?",        "ESTAB",     "SYN",    "SYN-RCV",    "FIN-WAIT",
                        "FIN-WAIT", "TIME-WAIT", "CLOSED", "CLOSE-WAIT", "LAST-ACK",
                        "LISTEN",   "CLOSING",   "?"};
  for (uint32_t s = 0; s < std::size(want); ++s) EXPECT_EQ(linuxnet::tcpState(s), want[s]) << s;
}

// Builds sock_diag reply datagrams.
struct Reply {
  std::vector<uint8_t> b;
  uint32_t seq = 7;

  void align() {
    while (b.size() % 4) b.push_back(0);
  }
  // One socket message; info is the tcp_info payload length (0 leaves the attribute out).
  Reply& sock(uint8_t family, uint8_t state, uint64_t inode, size_t info, uint64_t in = 0,
              uint64_t out = 0) {
    align();
    const size_t start = b.size();
    nlmsghdr h{};
    h.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    h.nlmsg_seq = seq;
    inet_diag_msg m{};
    m.idiag_family = family;
    m.idiag_state = state;
    m.id.idiag_sport = htons(8080);
    m.id.idiag_dport = htons(443);
    if (family == AF_INET) {
      const uint8_t src[4] = {127, 0, 0, 1}, dst[4] = {93, 184, 216, 34};
      std::memcpy(m.id.idiag_src, src, 4);
      std::memcpy(m.id.idiag_dst, dst, 4);
    } else {
      uint8_t dst[16] = {0x20, 0x01, 0x0d, 0xb8};
      dst[15] = 9;
      std::memcpy(m.id.idiag_dst, dst, 16);
    }
    m.idiag_inode = uint32_t(inode);
    b.resize(start + NLMSG_HDRLEN);
    const auto* mp = reinterpret_cast<const uint8_t*>(&m);
    b.insert(b.end(), mp, mp + sizeof m);
    align();
    if (info > 0) {
      rtattr a{};
      a.rta_type = INET_DIAG_INFO;
      a.rta_len = uint16_t(sizeof a + info);
      const auto* ap = reinterpret_cast<const uint8_t*>(&a);
      b.insert(b.end(), ap, ap + sizeof a);
      std::vector<uint8_t> ti(info, 0);
      if (info >= sizeof(tcp_info)) {
        tcp_info t{};
        t.tcpi_bytes_received = in;
        t.tcpi_bytes_acked = out;
        std::memcpy(ti.data(), &t, sizeof t);
      }
      b.insert(b.end(), ti.begin(), ti.end());
    }
    h.nlmsg_len = uint32_t(b.size() - start);
    std::memcpy(b.data() + start, &h, sizeof h);
    return *this;
  }
  Reply& control(uint16_t type, uint32_t len = NLMSG_HDRLEN + 4) {
    align();
    nlmsghdr h{};
    h.nlmsg_type = type;
    h.nlmsg_seq = seq;
    h.nlmsg_len = len;
    const auto* hp = reinterpret_cast<const uint8_t*>(&h);
    b.insert(b.end(), hp, hp + sizeof h);
    b.resize(b.size() + 4);
    return *this;
  }
};

TEST(SockDiag, WalksMessagesAndAttributes) {
  Reply r;
  r.sock(AF_INET, 1, 501, sizeof(tcp_info), 5000, 7000).sock(AF_INET6, 10, 502, 0);
  linuxnet::DiagWalk w;
  ASSERT_EQ(linuxnet::walkDiag(r.b, false, 7, w), linuxnet::DiagStep::More);
  ASSERT_EQ(w.rows.size(), 2u);
  EXPECT_EQ(endpointString(w.rows[0].Local), "127.0.0.1:8080");
  EXPECT_EQ(endpointString(w.rows[0].Remote), "93.184.216.34:443");
  EXPECT_EQ(w.rows[0].State, "ESTAB");
  EXPECT_TRUE(w.rows[0].Established);
  EXPECT_TRUE(w.rows[0].Bytes);
  EXPECT_EQ(w.rows[0].In, 5000u);
  EXPECT_EQ(w.rows[0].Out, 7000u);
  EXPECT_EQ(w.rows[0].Inode, 501u);
  EXPECT_EQ(endpointString(w.rows[1].Remote), "[2001:db8::9]:443");
  EXPECT_TRUE(w.rows[1].Listen);
  EXPECT_FALSE(w.rows[1].Bytes);
  EXPECT_FALSE(w.shortInfo);

  // UDP replies: every row is a UDP socket without a remote end.
  Reply u;
  u.sock(AF_INET, 7, 600, 0).control(NLMSG_DONE);
  linuxnet::DiagWalk uw;
  ASSERT_EQ(linuxnet::walkDiag(u.b, true, 7, uw), linuxnet::DiagStep::Done);
  ASSERT_EQ(uw.rows.size(), 1u);
  EXPECT_TRUE(uw.rows[0].UDP);
  EXPECT_EQ(uw.rows[0].State, "UDP");
  EXPECT_FALSE(uw.rows[0].Remote.addr.valid());
}

TEST(SockDiag, FaultsEndTheDump) {
  linuxnet::DiagWalk w;
  {
    // An old kernel's short tcp_info: rows without counters, flagged.
    Reply r;
    r.sock(AF_INET, 1, 1, 100);
    ASSERT_EQ(linuxnet::walkDiag(r.b, false, 7, w), linuxnet::DiagStep::More);
    EXPECT_TRUE(w.shortInfo);
    EXPECT_FALSE(w.rows.back().Bytes);
  }
  {
    Reply r;
    r.control(NLMSG_ERROR);
    EXPECT_EQ(linuxnet::walkDiag(r.b, false, 7, w), linuxnet::DiagStep::Failed);
  }
  {
    // A message longer than the datagram.
    Reply r;
    r.sock(AF_INET, 1, 1, sizeof(tcp_info));
    r.b.resize(r.b.size() - 10);
    EXPECT_EQ(linuxnet::walkDiag(r.b, false, 7, w), linuxnet::DiagStep::Failed);
  }
  {
    // An attribute longer than its message.
    Reply r;
    r.sock(AF_INET, 1, 1, sizeof(tcp_info));
    const size_t at = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(inet_diag_msg));
    const uint16_t len = 0x7FFF;
    std::memcpy(r.b.data() + at, &len, 2);
    EXPECT_EQ(linuxnet::walkDiag(r.b, false, 7, w), linuxnet::DiagStep::Failed);
  }
  {
    // A header too short to hold itself, and a body too short for the socket record.
    Reply r;
    r.control(SOCK_DIAG_BY_FAMILY, 8);
    EXPECT_EQ(linuxnet::walkDiag(r.b, false, 7, w), linuxnet::DiagStep::Failed);
    Reply s;
    s.control(SOCK_DIAG_BY_FAMILY);
    EXPECT_EQ(linuxnet::walkDiag(s.b, false, 7, w), linuxnet::DiagStep::Failed);
  }
  {
    // Answers to another request are passed over.
    Reply r;
    r.seq = 3;
    r.sock(AF_INET, 1, 1, 0).control(NLMSG_DONE);
    linuxnet::DiagWalk other;
    EXPECT_EQ(linuxnet::walkDiag(r.b, false, 7, other), linuxnet::DiagStep::More);
    EXPECT_TRUE(other.rows.empty());
  }
}

// A fake /proc with two processes that share a name, one of pid 4 without a name, and a socket
// that no readable process holds. The fake processes belong to this user, as do their sockets
// (the uid column); inode 777 belongs to another user.
class FakeProcTables : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string me = std::to_string(::geteuid());
    const std::string other = std::to_string(::geteuid() + 1);
    m_.write("proc/net/tcp",
             "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
             "timeout inode\n"
             "   0: 0A01A8C0:C350 04040808:01BB 01 00000000:00000000 00:00000000 00000000  " +
                 me +
                 " 0 111 1\n"
                 "   1: 0A01A8C0:C351 04040808:01BB 01 00000000:00000000 00:00000000 00000000  " +
                 me +
                 " 0 222 1\n"
                 "   2: 00000000:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000  " +
                 me +
                 " 0 333 1\n"
                 "   3: 0A01A8C0:C352 04040808:01BB 01 00000000:00000000 00:00000000 00000000  " +
                 me + " 0 999 1\n");
    m_.write("proc/net/tcp6", "  sl  local_address ...\n");
    m_.write("proc/net/udp",
             "  sl  local_address rem_address   st\n"
             "   0: 00000000:14E9 00000000:0000 07 00000000:00000000 00:00000000 00000000  " +
                 me +
                 " 0 444 2\n"
                 "   1: 00000000:14EA 00000000:0000 07 00000000:00000000 00:00000000 00000000  " +
                 other + " 0 777 2\n");
    // No udp6 file at all: that table gives no rows.
    m_.symlink("proc/100/exe", "/usr/lib/firefox/firefox");
    m_.symlink("proc/100/fd/3", "socket:[111]");
    m_.symlink("proc/100/fd/4", "/dev/null");
    m_.symlink("proc/100/fd/8", "socket:[777]");  // not looked for among this user's processes
    m_.symlink("proc/101/exe", "/usr/lib/firefox/firefox");
    m_.symlink("proc/101/fd/9", "socket:[222]");
    m_.symlink("proc/4/fd/1", "socket:[333]");
    m_.mkdir("proc/4/fd");
    m_.symlink("proc/300/exe", "/usr/sbin/avahi-daemon");
    m_.symlink("proc/300/fd/12", "socket:[444]");
  }

  base::FakeClock clock_;
  FakeMachine m_{clock_};
};

TEST_F(FakeProcTables, OwnersNamesAndNoCounters) {
  auto s = newNetSampler({.proc = m_.roots.proc, .netlink = false, .clock = &clock_});
  const netSample got = s->sample();
  EXPECT_FALSE(got.bytes);
  ASSERT_EQ(got.rows.size(), 6u);
  const struct {
    uint64_t inode;
    uint32_t pid;
    const char* state;
  } want[] = {{111, 100, "ESTAB"}, {222, 101, "ESTAB"}, {333, 4, "LISTEN"},
              {999, 0, "ESTAB"},   {444, 300, "UDP"},   {777, 0, "UDP"}};
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(got.rows[i].Inode, want[i].inode);
    EXPECT_EQ(got.rows[i].PID, want[i].pid) << want[i].inode;
    EXPECT_EQ(got.rows[i].State, want[i].state);
  }
  EXPECT_EQ(got.names.at(100), "firefox");
  EXPECT_EQ(got.names.at(101), "firefox");
  EXPECT_EQ(got.names.at(300), "avahi-daemon");
  EXPECT_FALSE(got.names.contains(4));
}

TEST_F(FakeProcTables, NewInodesAndUnnamedProcessesRefresh) {
  auto s = newNetSampler({.proc = m_.roots.proc, .netlink = false, .clock = &clock_});
  (void)s->sample();

  // A renamed process keeps its old name until the 30 s refresh.
  m_.symlink("proc/300/exe", "/usr/sbin/mdnsd");
  clock_.Advance(2s);
  EXPECT_EQ(s->sample().names.at(300), "avahi-daemon");

  // A new socket of a new process: its inode is unknown, so the owners are walked again, and
  // its pid has no name yet, so the names are read again.
  m_.symlink("proc/500/exe", "/usr/bin/curl");
  m_.symlink("proc/500/fd/5", "socket:[555]");
  m_.write("proc/net/tcp6",
           "  sl  local_address ...\n"
           "   0: 0000000000000000FFFF00000A01A8C0:C353 00000000000000000000000001000000:0016 01 "
           "00000000:00000000 00:00000000 00000000  " +
               std::to_string(::geteuid()) + " 0 555 1\n");
  clock_.Advance(2s);
  netSample got = s->sample();
  ASSERT_EQ(got.rows.size(), 7u);
  EXPECT_EQ(got.rows[4].PID, 500u);
  EXPECT_EQ(endpointString(got.rows[4].Local), "[::ffff:192.168.1.10]:50003");
  EXPECT_EQ(got.names.at(500), "curl");
  EXPECT_EQ(got.names.at(300), "mdnsd");

  // Inode 999 stays unowned without forcing walks: a socket moved to it is not seen until the
  // 30 s retry. A known socket keeps its owner even when another process holds it too.
  m_.symlink("proc/100/fd/7", "socket:[999]");
  m_.remove("proc/101/fd/9");
  m_.symlink("proc/500/fd/6", "socket:[222]");
  clock_.Advance(2s);
  got = s->sample();
  EXPECT_EQ(got.rows[3].PID, 0u);
  EXPECT_EQ(got.rows[1].PID, 101u);
  clock_.Advance(29s);
  got = s->sample();
  EXPECT_EQ(got.rows[3].PID, 100u);
  EXPECT_EQ(got.rows[1].PID, 101u);
  EXPECT_EQ(got.rows[6].PID, 0u) << "another user's socket";
}

// Counts the descriptor folders the owner search reads, per process, and the listings of /proc;
// the CPU clocks of the fake processes are those of `cpu` (none for the others).
class countingFds : public linuxnet::procFds {
 public:
  countingFds(std::unique_ptr<linuxnet::procFds> real, std::map<uint32_t, int>& reads, int& lists,
              const std::map<uint32_t, uint64_t>& cpu)
      : real_(std::move(real)), reads_(reads), lists_(lists), cpu_(cpu) {}
  std::vector<uint32_t> pids() override {
    ++lists_;
    return real_->pids();
  }
  std::optional<uint32_t> user(uint32_t pid) override { return real_->user(pid); }
  std::optional<uint64_t> cpuTime(uint32_t pid) override {
    if (auto it = cpu_.find(pid); it != cpu_.end()) return it->second;
    return real_->cpuTime(pid);
  }
  std::optional<std::vector<uint64_t>> sockets(uint32_t pid) override {
    ++reads_[pid];
    return real_->sockets(pid);
  }

 private:
  std::unique_ptr<linuxnet::procFds> real_;
  std::map<uint32_t, int>& reads_;
  int& lists_;
  const std::map<uint32_t, uint64_t>& cpu_;
};

// A machine of 40 idle processes (each with local sockets that the tables do not list) and a
// server, through the life of one client: it starts, opens a connection, hands it to a child and
// ends; the child ends with it. Each step reads only the processes that can own what is new.
class OwnerSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    for (uint32_t pid = 200; pid < 240; ++pid) {
      const std::string dir = "proc/" + std::to_string(pid);
      m_.symlink(dir + "/exe", "/usr/bin/sleep");
      m_.symlink(dir + "/fd/0", "/dev/null");
      m_.symlink(dir + "/fd/3", "socket:[" + std::to_string(90000 + pid) + "]");
    }
    m_.symlink("proc/150/exe", "/usr/sbin/nginx");
    m_.symlink("proc/150/fd/6", "socket:[1000]");
    tcp({1000});
    sampler_ = linuxnet::newSampler(
        {.proc = m_.roots.proc, .netlink = false, .clock = &clock_},
        std::make_unique<countingFds>(linuxnet::newProcFds(m_.roots.proc), reads_, lists_, cpu_),
        [this](const sockRow& r) -> std::optional<bool> {
          if (closed_.contains(r.Inode)) return false;
          return std::nullopt;
        });
  }

  // The TCP table: one established socket of this user per inode, on local port 50000 + i.
  void tcp(const std::vector<uint64_t>& inodes) {
    std::string t = "  sl  local_address rem_address   st\n";
    const std::string me = std::to_string(::geteuid());
    for (size_t i = 0; i < inodes.size(); ++i) {
      char port[8];
      std::snprintf(port, sizeof port, "%04X", unsigned(50000 + i));
      t += "   " + std::to_string(i) + ": 0A01A8C0:" + port +
           " 04040808:01BB 01 00000000:00000000 00:00000000 00000000  " + me + " 0 " +
           std::to_string(inodes[i]) + " 1\n";
    }
    m_.write("proc/net/tcp", t);
  }

  // The owner of each row by inode, and the processes read, after one sample 2 s later.
  std::map<uint64_t, uint32_t> sample(std::map<uint32_t, int>* read = nullptr) {
    clock_.Advance(2s);
    reads_.clear();
    got_ = sampler_->sample();
    if (read) *read = reads_;
    std::map<uint64_t, uint32_t> owners;
    for (const auto& r : got_.rows) owners[r.Inode] = r.PID;
    return owners;
  }

  using Owners = std::map<uint64_t, uint32_t>;
  using Reads = std::map<uint32_t, int>;
  base::FakeClock clock_;
  FakeMachine m_{clock_};
  std::map<uint32_t, int> reads_;
  int lists_ = 0;
  std::map<uint32_t, uint64_t> cpu_;  // CPU clocks of the processes that have one
  std::set<uint64_t> closed_;         // sockets that closed after the tables were read
  std::unique_ptr<netSampler> sampler_;
  netSample got_;
};

TEST_F(OwnerSearch, FollowsAConnectionFromParentToChild) {
  Reads read;
  // The first sample walks the processes until it has found every owner.
  EXPECT_EQ(sample(&read), (Owners{{1000, 150}}));
  EXPECT_EQ(read, (Reads{{150, 1}}));

  // Nothing new: nothing is read, /proc is not even listed.
  const int lists = lists_;
  EXPECT_EQ(sample(&read), (Owners{{1000, 150}}));
  EXPECT_TRUE(read.empty());
  EXPECT_EQ(lists_, lists);

  // A client starts and connects: looked for in the server, then in the one new process.
  m_.symlink("proc/500/exe", "/usr/bin/curl");
  m_.symlink("proc/500/fd/5", "socket:[2000]");
  tcp({1000, 2000});
  EXPECT_EQ(sample(&read), (Owners{{1000, 150}, {2000, 500}}));
  EXPECT_EQ(read, (Reads{{150, 1}, {500, 1}}));
  EXPECT_EQ(got_.names.at(500), "curl");

  // It hands the connection to a child: the owner stays, and nothing is read.
  m_.symlink("proc/501/exe", "/usr/bin/curl");
  m_.symlink("proc/501/fd/5", "socket:[2000]");
  EXPECT_EQ(sample(&read), (Owners{{1000, 150}, {2000, 500}}));
  EXPECT_TRUE(read.empty());

  // A second connection, taken by the client: the latest holder is read first, and the search
  // ends there.
  m_.symlink("proc/500/fd/6", "socket:[2001]");
  tcp({1000, 2000, 2001});
  EXPECT_EQ(sample(&read), (Owners{{1000, 150}, {2000, 500}, {2001, 500}}));
  EXPECT_EQ(read, (Reads{{500, 1}}));

  // The client ends (its second connection with it): the child, new since the last look, owns
  // the one it holds.
  m_.remove("proc/500");
  tcp({1000, 2000});
  EXPECT_EQ(sample(&read), (Owners{{1000, 150}, {2000, 501}}));
  EXPECT_EQ(read, (Reads{{150, 1}, {501, 1}}));
  EXPECT_EQ(got_.names.at(501), "curl");
  EXPECT_FALSE(got_.names.contains(500));

  // The child ends and the connection closes.
  m_.remove("proc/501");
  tcp({1000});
  EXPECT_EQ(sample(&read), (Owners{{1000, 150}}));
  EXPECT_TRUE(read.empty());

  // A connection that closed between the table and the search is not looked for at all.
  tcp({1000, 4000});
  closed_.insert(4000);
  EXPECT_EQ(sample(&read), (Owners{{1000, 150}, {4000, 0}}));
  EXPECT_TRUE(read.empty());
}

TEST_F(OwnerSearch, OlderProcessesWaitForTheFullWalk) {
  (void)sample();  // the first look, a full walk, at 2 s
  // An idle process that has never held a listed socket opens one: the search reads the holders
  // and finds no new process, so the socket has no owner until the full walk, 30 s after the last.
  m_.symlink("proc/210/fd/4", "socket:[3000]");
  tcp({1000, 3000});
  Reads read;
  EXPECT_EQ(sample(&read), (Owners{{1000, 150}, {3000, 0}}));
  EXPECT_EQ(read, (Reads{{150, 1}}));
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(sample(&read), (Owners{{1000, 150}, {3000, 0}}));  // 6 s … 30 s
    EXPECT_TRUE(read.empty()) << i;
  }
  // 32 s: the holders, then every process in order until the owner.
  EXPECT_EQ(sample(&read), (Owners{{1000, 150}, {3000, 210}}));
  Reads walked{{150, 1}};
  for (uint32_t pid = 200; pid <= 210; ++pid) walked[pid] = 1;
  EXPECT_EQ(read, walked);

  // A reader that comes back after a long pause starts afresh: the server handed its socket to
  // a child and ended, and another process has its pid now.
  m_.remove("proc/150");
  m_.symlink("proc/150/exe", "/usr/bin/other");
  m_.symlink("proc/151/exe", "/usr/sbin/nginx");
  m_.symlink("proc/151/fd/6", "socket:[1000]");
  clock_.Advance(60s);
  EXPECT_EQ(sample(&read), (Owners{{1000, 151}, {3000, 210}}));
  walked[151] = 1;
  EXPECT_EQ(read, walked);
  EXPECT_EQ(got_.names.at(151), "nginx");
}

// An owner that runs another program (exec) keeps its pid: once its clock moved, a comm other
// than the one kept with its name gets it named anew. One whose comm stands keeps its name unread
// (its changed exe link does not show); one that did not run is not looked at.
TEST_F(OwnerSearch, AnOwnerThatExecsIsNamedAnew) {
  m_.write("proc/150/comm", "nginx\n");
  cpu_[150] = 1;
  (void)sample();
  EXPECT_EQ(got_.names.at(150), "nginx");
  const struct {
    const char* comm;
    const char* exe;
    bool ran;
    const char* name;
  } steps[] = {
      {"nginx", "/usr/sbin/nginx-debug", true, "nginx"},
      {"python3", "/usr/bin/python3.12", false, "nginx"},
      {"python3", "/usr/bin/python3.12", true, "python3.12"},
      {"python3", "/usr/bin/python3.13", true, "python3.12"},
  };
  for (const auto& c : steps) {
    m_.write("proc/150/comm", std::string(c.comm) + "\n");
    m_.symlink("proc/150/exe", c.exe);
    if (c.ran) ++cpu_[150];
    EXPECT_EQ(sample(), (Owners{{1000, 150}}));
    EXPECT_EQ(got_.names.at(150), c.name) << c.comm << " " << c.exe;
  }
}

// 2,000 quiet processes whose CPU clocks tell who ran, a server taking a connection every
// sample, and a socket no process holds (so a walk of every process comes every 30 s): a sample
// reads the processes that ran or took sockets, and the walks read only those that ran.
TEST_F(OwnerSearch, WalksReadOnlyTheProcessesThatRan) {
  for (uint32_t pid = 240; pid < 2200; ++pid) {
    const std::string dir = "proc/" + std::to_string(pid);
    m_.symlink(dir + "/exe", "/usr/bin/sleep");
    m_.symlink(dir + "/fd/0", "/dev/null");
  }
  for (uint32_t pid = 150; pid < 2200; ++pid) cpu_[pid] = 1;
  // A worker the server started holds the listening socket too.
  m_.symlink("proc/300/fd/9", "socket:[1000]");
  std::vector<uint64_t> table{1000, 7777};
  tcp(table);
  Reads read;
  EXPECT_EQ(sample(&read), (Owners{{1000, 150}, {7777, 0}}));  // 2 s
  EXPECT_EQ(read.size(), 2001u) << "the first look reads every process once";
  for (const auto& [pid, n] : read) EXPECT_EQ(n, 1) << pid;

  // The server runs and takes a connection every sample; now and then a quiet process wakes.
  for (int at = 4; at <= 38; at += 2) {
    const uint64_t conn = 1000 + uint64_t(at);
    m_.symlink("proc/150/fd/" + std::to_string(100 + at), "socket:[" + std::to_string(conn) + "]");
    ++cpu_[150];
    table.push_back(conn);
    Reads ran{{150, 1}};
    if (at == 10) {
      ++cpu_[700];  // it runs without taking a socket
      ++cpu_[1900];
    }
    if (at == 12) {
      ++cpu_[1234];  // its first socket: found by the next walk, at 32 s
      m_.symlink("proc/1234/fd/5", "socket:[3000]");
      table.push_back(3000);
    }
    if (at == 32) ran = {{150, 1}, {700, 1}, {1234, 1}, {1900, 1}};
    tcp(table);
    const Owners owners = sample(&read);
    EXPECT_EQ(read, ran) << at << " s";
    EXPECT_EQ(owners.at(conn), 150u) << at << " s";
    if (at >= 12) {
      EXPECT_EQ(owners.at(3000), at < 32 ? 0u : 1234u) << at << " s";
    }
  }

  // The server ends with its connections: its worker, which has not run since it was read, is
  // the owner of the listening socket without a read.
  m_.remove("proc/150");
  cpu_.erase(150);
  table = {1000, 3000, 7777};
  tcp(table);
  EXPECT_EQ(sample(&read), (Owners{{1000, 300}, {3000, 1234}, {7777, 0}}));  // 40 s
  EXPECT_TRUE(read.empty());
  // Nothing runs: the next walk, at 62 s, reads nothing either.
  for (int at = 42; at <= 64; at += 2) {
    (void)sample(&read);
    EXPECT_TRUE(read.empty()) << at << " s";
  }
}

// Real sockets on loopback.
using testutil::Fd;

uint16_t localPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

int bound(int family, int type, const char* addr) {
  const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_storage ss{};
  socklen_t len;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    in->sin_family = AF_INET;
    ::inet_pton(AF_INET, addr, &in->sin_addr);
    len = sizeof *in;
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    in6->sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, addr, &in6->sin6_addr);
    len = sizeof *in6;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, size_t n) {
  std::vector<char> buf(n, 'x');
  size_t done = 0;
  while (done < n) {
    const ssize_t w = ::send(fd, buf.data() + done, n - done, 0);
    if (w <= 0) return false;
    done += size_t(w);
  }
  return true;
}

bool recvAll(int fd, size_t n) {
  std::vector<char> buf(65536);
  size_t done = 0;
  while (done < n) {
    const ssize_t r = ::recv(fd, buf.data(), std::min(buf.size(), n - done), 0);
    if (r <= 0) return false;
    done += size_t(r);
  }
  return true;
}

class LoopbackTables : public ::testing::TestWithParam<bool> {};

TEST_P(LoopbackTables, FindsOwnSockets) {
  const bool netlink = GetParam();
  Fd lsn4(bound(AF_INET, SOCK_STREAM, "127.0.0.1"));
  ASSERT_GE(lsn4.fd, 0);
  ASSERT_EQ(::listen(lsn4.fd, 4), 0);
  Fd lsn6(bound(AF_INET6, SOCK_STREAM, "::1"));
  if (lsn6.fd >= 0) {
    ASSERT_EQ(::listen(lsn6.fd, 4), 0);
  }
  Fd udp(bound(AF_INET, SOCK_DGRAM, "127.0.0.1"));
  ASSERT_GE(udp.fd, 0);

  Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(localPort(lsn4.fd));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  Fd server(::accept4(lsn4.fd, nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(server.fd, 0);
  // The replies carry the acknowledgements, so acked counts are complete afterwards.
  constexpr size_t kUp = 300000, kDown = 120000;
  ASSERT_TRUE(sendAll(client.fd, kUp));
  ASSERT_TRUE(recvAll(server.fd, kUp));
  ASSERT_TRUE(sendAll(server.fd, kDown));
  ASSERT_TRUE(recvAll(client.fd, kDown));
  ASSERT_TRUE(sendAll(client.fd, 1));
  ASSERT_TRUE(recvAll(server.fd, 1));

  auto s = newNetSampler({.netlink = netlink});
  const netSample got = s->sample();
  EXPECT_EQ(got.bytes, netlink);
  const uint32_t self = uint32_t(::getpid());
  const uint16_t p4 = localPort(lsn4.fd), pc = localPort(client.fd), pu = localPort(udp.fd);
  bool listen4 = false, listen6 = lsn6.fd < 0, clientRow = false, serverRow = false, udpRow = false;
  for (const auto& r : got.rows) {
    if (r.PID != self) continue;
    const std::string local = endpointString(r.Local), remote = endpointString(r.Remote);
    if (r.Listen && local == "127.0.0.1:" + std::to_string(p4)) listen4 = true;
    if (r.Listen && lsn6.fd >= 0 && local == "[::1]:" + std::to_string(localPort(lsn6.fd))) {
      listen6 = true;
    }
    if (r.UDP && local == "127.0.0.1:" + std::to_string(pu)) udpRow = true;
    if (r.Established && local == "127.0.0.1:" + std::to_string(pc)) {
      clientRow = true;
      EXPECT_EQ(remote, "127.0.0.1:" + std::to_string(p4));
      EXPECT_EQ(r.State, "ESTAB");
      EXPECT_EQ(r.Bytes, netlink);
      if (netlink) {
        EXPECT_GE(r.Out, kUp + 1);
        EXPECT_GE(r.In, kDown);
      }
    }
    if (r.Established && local == "127.0.0.1:" + std::to_string(p4) &&
        remote == "127.0.0.1:" + std::to_string(pc)) {
      serverRow = true;
      if (netlink) {
        EXPECT_GE(r.In, kUp + 1);
        EXPECT_GE(r.Out, kDown);
      }
    }
  }
  // The TCP rows keep the order of the tables: IPv4, then IPv6 (netlink answers both at once).
  bool seen6 = false;
  for (const auto& r : got.rows) {
    if (r.UDP) continue;
    if (r.Local.addr.is6()) seen6 = true;
    EXPECT_FALSE(seen6 && r.Local.addr.is4()) << endpointString(r.Local);
  }
  EXPECT_TRUE(listen4);
  EXPECT_TRUE(listen6);
  EXPECT_TRUE(clientRow);
  EXPECT_TRUE(serverRow);
  EXPECT_TRUE(udpRow);
  EXPECT_FALSE(got.names.at(self).empty());

  // The exact request finds an open connection by its addresses and cookie, and not once closed.
  const sockRow* client4 = nullptr;
  for (const auto& r : got.rows) {
    if (r.Established && endpointString(r.Local) == "127.0.0.1:" + std::to_string(pc)) {
      client4 = &r;
    }
  }
  ASSERT_NE(client4, nullptr);
  if (!netlink) {
    EXPECT_EQ(linuxnet::tcpOpen(*client4), std::nullopt);  // no cookie in /proc/net
    return;
  }
  EXPECT_EQ(linuxnet::tcpOpen(*client4), true);
  ::close(std::exchange(client.fd, -1));
  ::close(std::exchange(server.fd, -1));
  EXPECT_EQ(linuxnet::tcpOpen(*client4), false);
}

// A connection this process closed first lingers in TIME-WAIT without an inode: no process
// holds it, so the sample leaves it out (a load test leaves tens of thousands of them).
TEST_P(LoopbackTables, LeavesOutSocketsNoProcessHolds) {
  Fd lsn(bound(AF_INET, SOCK_STREAM, "127.0.0.1"));
  ASSERT_GE(lsn.fd, 0);
  ASSERT_EQ(::listen(lsn.fd, 4), 0);
  const uint16_t port = localPort(lsn.fd);
  Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  Fd server(::accept4(lsn.fd, nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(server.fd, 0);
  const uint16_t pc = localPort(client.fd);
  // The client closes first; once it has read the server's closing too, its side is in
  // TIME-WAIT, held by the kernel alone.
  char byte;
  ASSERT_EQ(::shutdown(client.fd, SHUT_WR), 0);
  ASSERT_EQ(::recv(server.fd, &byte, 1, 0), 0);
  ::close(std::exchange(server.fd, -1));
  ASSERT_EQ(::recv(client.fd, &byte, 1, 0), 0);
  ::close(std::exchange(client.fd, -1));

  const std::string local = "127.0.0.1:" + std::to_string(pc);
  bool lingering = false;
  auto text = linuxfs::readText("/proc/net/tcp");
  ASSERT_TRUE(text.has_value());
  for (const auto& r : linuxnet::parseProcNet(*text, false, false)) {
    if (endpointString(r.Local) == local && r.State == "TIME-WAIT") lingering = true;
  }
  ASSERT_TRUE(lingering) << "no TIME-WAIT socket for " << local;

  auto s = newNetSampler({.netlink = GetParam()});
  const netSample got = s->sample();
  const sockRow* unheld = nullptr;
  bool listener = false;
  for (const auto& r : got.rows) {
    if (r.Inode == 0 && unheld == nullptr) unheld = &r;
    EXPECT_NE(endpointString(r.Local), local) << r.State;
    if (r.Listen && endpointString(r.Local) == "127.0.0.1:" + std::to_string(port)) listener = true;
  }
  EXPECT_EQ(unheld, nullptr) << endpointString(unheld->Local) << " " << unheld->State;
  EXPECT_TRUE(listener);
}

INSTANTIATE_TEST_SUITE_P(Both, LoopbackTables, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Netlink" : "ProcNet"; });

}  // namespace
}  // namespace vantorel::data
