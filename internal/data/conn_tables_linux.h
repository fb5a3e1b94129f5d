// The Linux readers of the socket tables that the tests and fuzz targets reach directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/clock.h"
#include "data/conn_tables.h"

namespace vantorel::data::linuxnet {

// The texts of the kernel's TCP state numbers, in the Windows tables' words.
std::string_view tcpState(uint32_t state);

// One line of /proc/net/{tcp,tcp6,udp,udp6}: hexadecimal addresses in host-order words, no
// counters. nullopt for the header and malformed lines.
std::optional<sockRow> parseProcNetLine(std::string_view line, bool udp, bool v6);
std::vector<sockRow> parseProcNet(std::string_view text, bool udp, bool v6);

// One datagram of a sock_diag dump reply, checked message by message and attribute by
// attribute. Failed covers error replies and any truncated or malformed message.
enum class DiagStep { More, Done, Failed };
struct DiagWalk {
  std::vector<sockRow> rows;
  // A reply carried tcp_info too short for the byte counters (an old kernel).
  bool shortInfo = false;
};
DiagStep walkDiag(std::span<const uint8_t> datagram, bool udp, uint32_t seq, DiagWalk& out);

// What the owner search reads of /proc: the process list, a process's user and CPU time, the
// sockets among its descriptors. One per sampler; no lock.
class procFds {
 public:
  virtual ~procFds() = default;
  // The process ids, ascending.
  virtual std::vector<uint32_t> pids() = 0;
  // The user a process runs as; nullopt when it is gone.
  virtual std::optional<uint32_t> user(uint32_t pid) = 0;
  // Its CPU time in nanoseconds, which moves whenever it runs; nullopt when it cannot be told.
  virtual std::optional<uint64_t> cpuTime(uint32_t pid) = 0;
  // The socket inodes among its descriptors; nullopt when they cannot be read (the process is
  // gone, or another user's).
  virtual std::optional<std::vector<uint64_t>> sockets(uint32_t pid) = 0;
};
std::unique_ptr<procFds> newProcFds(const std::string& proc);

// Socket inode → owning process, kept between samples, so that a sample costs what changed
// rather than a walk of every process. A socket not seen before is looked for among the
// processes that held the tables' sockets before and among processes that started since the last
// look (the few holders that took new sockets last, then the new processes, then the other
// holders), and the search ends once every such socket is found. A process that ends takes its
// entries along: its sockets are looked for again (a child may hold them). What the search cannot
// find (sockets that no readable process holds: other users', the kernel's; the first socket of a
// process older than the last look) waits for the next walk of every process, at most every
// kFullWalk, which also ends once all is found. A socket is owned by a process of its own user; the
// first found keeps it until the socket closes or the process ends.
//
// The sockets a process holds are kept with its CPU time at that read: a process that has not run
// since cannot have taken or dropped one, so it is answered from what was kept (a walk of every
// process costs one clock per process and reads only those that ran).
class ownerMap {
 public:
  static constexpr base::Duration kFullWalk = std::chrono::seconds(30);

  // Whether a socket of the tables is still open; nullopt when it cannot be told.
  using openCheck = std::function<std::optional<bool>(const sockRow&)>;
  // Up to this many new sockets are checked before a search: one that closed since the tables
  // were read (a short connection) would send the search through every process.
  static constexpr size_t kChecked = 16;
  // The holders read before the new processes: those that took new sockets last.
  static constexpr size_t kRecent = 4;

  ownerMap(std::unique_ptr<procFds> fds, base::Clock& clock, openCheck open = nullptr);
  // Sets PID on every row: its socket's owner, or 0.
  void assign(std::vector<sockRow>& rows);

 private:
  using wantedMap = std::unordered_map<uint64_t, uint32_t>;  // inode → the socket's user
  void forgetEnded();
  void search(wantedMap& wanted, const wantedMap& table, bool due);
  // Reads one process's sockets: owners for the wanted ones; a holder when it has any of the
  // tables' sockets.
  void look(uint32_t pid, uint32_t uid, wantedMap& wanted, const wantedMap& table);
  std::optional<uint32_t> userOf(uint32_t pid);

  std::unique_ptr<procFds> fds_;
  base::Clock& clock_;
  openCheck open_;
  std::unordered_map<uint64_t, uint32_t> owners_;  // inode → pid
  std::unordered_set<uint64_t> unowned_;           // found in no process at the last look
  // Processes that held the tables' sockets, until they end; the larger the stamp, the later
  // they took a new one.
  std::unordered_map<uint32_t, uint64_t> holders_;
  uint64_t stamp_ = 0;
  // A process's sockets as last read, with its CPU time just before that read.
  struct fdsRead {
    bool read = false;
    std::optional<uint64_t> cpu;
    std::vector<uint64_t> sockets;
  };
  // The sockets of a process: what was kept when it has not run since, else read anew.
  const std::vector<uint64_t>& socketsOf(uint32_t pid, fdsRead& p);
  // Not new: read, or there at the first look.
  std::unordered_map<uint32_t, fdsRead> known_;
  bool listed_ = false;                           // the first look is done
  std::unordered_map<uint32_t, uint32_t> users_;  // pid → user
  bool walked_ = false;
  base::MonoTime walkedAt_{};  // the last walk of every process
  base::MonoTime sampledAt_{};
};

// Whether a TCP socket of a dump is still held open: one exact request by its addresses,
// interface and cookie. nullopt when the kernel cannot tell (a row of /proc/net, a UDP socket).
std::optional<bool> tcpOpen(const sockRow& r);

// The Linux sampler over a given /proc reader (the tests count the reads through it).
std::unique_ptr<netSampler> newSampler(const NetSamplerOptions& o, std::unique_ptr<procFds> fds,
                                       ownerMap::openCheck open = nullptr);

}  // namespace vantorel::data::linuxnet
