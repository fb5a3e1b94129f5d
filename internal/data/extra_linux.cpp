// The extra system values on Linux: /proc for processor and process times, power_supply for
// the battery, the mount table and statvfs for the drives, an ICMP socket for the ping.
#include "data/extra_linux.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <unordered_map>

#include "base/file.h"
#include "base/text.h"
#include "data/extra.h"
#include "data/process_names.h"
#include "data/procfs_linux.h"
#include "device/drive.h"

namespace vantorel::data {
namespace {

using namespace linuxfs;

// Keeps the previous per-core times and per-process tick counts between calls, so each load is a
// difference over the interval since the prior call.
class linuxExtra : public extraCollector {
 public:
  // Reads /proc/stat once here, so the first cores() call already has a baseline. ncpu_ and the
  // sysconf values are floored at 1, so the divisions in processes() never see zero; if /proc/stat
  // can't be read, ncpu_ stays 1.
  explicit linuxExtra(MachineRoots roots)
      : r_(std::move(roots)), clock_(r_.clk()), ping_(r_.clk()) {
    if (auto t = readText(r_.proc + "/stat")) {
      prevCores_ = parseProcStat(*t).cores;
      ncpu_ = std::max<size_t>(1, prevCores_.size());
    }
    tick_ = std::max<long>(1, ::sysconf(_SC_CLK_TCK));
    page_ = std::max<long>(1, ::sysconf(_SC_PAGESIZE));
  }

  void close() override {}

  // A core missing from the previous reading is skipped, so a core that appears reports only from
  // its second reading. A core for which cpuShares gives no share reports 0.
  std::vector<double> cores() override {
    std::vector<double> out;
    auto t = readText(r_.proc + "/stat");
    if (!t) return out;
    auto cur = parseProcStat(*t).cores;
    for (const auto& [n, times] : cur) {
      auto it = prevCores_.find(n);
      if (it == prevCores_.end()) continue;
      auto sh = cpuShares(it->second, times);
      out.push_back(sh ? sh->busy : 0.0);
    }
    prevCores_ = std::move(cur);
    return out;
  }

  // Groups processes by name into applications, summing resident pages times the page size for
  // memory and tick deltas for CPU. CPU is the delta in seconds over elapsed time times the core
  // count: 50 ticks at 100 per second over 2 s on 4 cores gives 0.5 / 8 × 100 = 6.25 %. On the
  // first walk there are no earlier readings, so every application reports 0 %.
  std::pair<std::vector<ProcInfo>, int64_t> processes() override {
    const auto snap = Processes(r_.proc);
    const base::MonoTime now = clock_.Mono();
    const bool hadWall = walked_;
    walked_ = true;

    std::unordered_map<uint32_t, cpuRead> times;
    std::map<std::string, ProcInfo> apps;
    int64_t count = 0;
    for (const ProcessStat& p : snap->list) {
      if (!p.timed) continue;  // ending: no times to share out
      ++count;
      ProcInfo& app = apps[p.name];
      app.Name = p.name;
      app.Mem += double(p.residentPages) * double(page_);
      auto prev = prevCPU_.find(p.pid);
      // A quiet process that the walk did not read again keeps its reading: it used nothing.
      if (prev != prevCPU_.end() && prev->second.at == p.at) {
        times[p.pid] = prev->second;
        continue;
      }
      times[p.pid] = cpuRead{p.ticks, p.at, now};
      // No share for a process that is new now, seen on the first walk, or whose counter went
      // backwards; it still counts, and its reading is kept for the next walk.
      if (prev == prevCPU_.end() || !hadWall || p.ticks < prev->second.ticks) continue;
      // Its share over the time since its previous reading, a walk ago or more.
      const double elapsed = std::chrono::duration<double>(now - prev->second.seen).count();
      if (elapsed > 0) {
        const double secs = double(p.ticks - prev->second.ticks) / double(tick_);
        app.CPU += secs / (elapsed * double(ncpu_)) * 100;
      }
    }
    // Only processes present in this walk keep a reading, so a pid is compared only with its
    // reading from the previous walk.
    prevCPU_ = std::move(times);
    std::vector<ProcInfo> out;
    out.reserve(apps.size());
    for (auto& [n, app] : apps) {
      // Sums over several processes can exceed 100, so each application is capped there.
      app.CPU = std::min(app.CPU, 100.0);
      out.push_back(std::move(app));
    }
    return {std::move(out), count};
  }

  // ok turns true as soon as the power_supply directory opens, even when no battery is found, and
  // present then stays false. The first system battery not marked absent is used. Any online mains
  // or USB supply makes it count as charging, whatever its own status says.
  batteryInfo battery() override {
    batteryInfo b;
    const std::string base = r_.sys + "/class/power_supply";
    DIR* d = ::opendir(base.c_str());
    if (!d) return b;
    ::closedir(d);
    b.ok = true;
    bool mains = false;
    std::string bat;
    for (const auto& n : listDir(base)) {
      const std::string dir = base + "/" + n;
      const std::string type = readLine(dir + "/type");
      if ((type == "Mains" || type == "USB") && readLine(dir + "/online") == "1") mains = true;
      // Batteries of mice and headsets carry scope "Device".
      if (type == "Battery" && readLine(dir + "/scope") != "Device" && bat.empty() &&
          readLine(dir + "/present") != "0") {
        bat = dir;
      }
    }
    if (bat.empty()) return b;
    auto cap = readInt(bat + "/capacity");
    if (!cap || *cap < 0 || *cap > 100) return b;  // undetermined
    b.present = true;
    b.percent = double(*cap);
    const std::string status = readLine(bat + "/status");
    b.charging = status == "Charging" || mains;
    if (status == "Discharging") b.secondsLeft = secondsLeft(bat);
    return b;
  }

  std::vector<driveInfo> drives() override { return driveLetters(r_); }

  std::optional<double> ping(const std::string& host) override { return ping_.ping(host); }

 private:
  // Prefers the kernel's own estimate. Otherwise it divides what remains by the draw, trying
  // energy and power first and falling back to charge and current when either can't be read: 40
  // 000 000 / 10 000 000 × 3600 = 14 400 s. Any missing or non-positive value gives 0, which means
  // unknown.
  static double secondsLeft(const std::string& bat) {
    if (auto s = readInt(bat + "/time_to_empty_now"); s && *s > 0) return double(*s);
    auto now = readInt(bat + "/energy_now");
    auto rate = readInt(bat + "/power_now");
    if (!now || !rate) {
      now = readInt(bat + "/charge_now");
      rate = readInt(bat + "/current_now");
    }
    if (now && rate && *now > 0 && *rate > 0) return double(*now) / double(*rate) * 3600;
    return 0;
  }

  MachineRoots r_;
  base::Clock& clock_;
  std::map<int, CPUTimes> prevCores_;
  size_t ncpu_ = 1;
  long tick_ = 100;
  long page_ = 4096;
  struct cpuRead {
    uint64_t ticks = 0;
    base::MonoTime at{};    // the process table's time of the reading
    base::MonoTime seen{};  // this collector's time when it first had it
  };
  // Keyed by pid and replaced as a whole on each walk.
  std::unordered_map<uint32_t, cpuRead> prevCPU_;
  bool walked_ = false;
  pinger ping_;
};

// Gives nothing when statvfs fails or reports zero blocks. The used share counts blocks reserved
// for root as used, while free counts only the blocks the caller may use, so used plus free can
// fall short of total.
std::optional<driveInfo> driveAt(const std::string& root, char letter) {
  struct statvfs s {};
  if (::statvfs(root.c_str(), &s) != 0 || s.f_blocks == 0) return std::nullopt;
  const double unit = double(s.f_frsize ? s.f_frsize : s.f_bsize);
  driveInfo d;
  d.letter = letter;
  d.total = double(s.f_blocks) * unit;
  d.free = double(s.f_bavail) * unit;
  d.usedPct = double(s.f_blocks - s.f_bfree) / double(s.f_blocks) * 100;
  d.mount = root;
  return d;
}

}  // namespace

// C, when it can be measured, is the root read from roots.fsRoot but labelled "/". Letters from D
// onward go only to volumes that driveAt can measure, so a skipped volume uses up no letter, and
// any volume past Z is dropped.
std::vector<driveInfo> driveLetters(const MachineRoots& roots) {
  std::vector<driveInfo> out;
  if (auto c = driveAt(roots.fsRoot, 'C')) {
    c->mount = "/";  // the root file system, wherever the machine's root is read from
    out.push_back(*c);
  }
  char next = 'D';
  device::MountSources src{roots.mountTable(), roots.sys};
  for (const auto& v : device::ListVolumes(src)) {
    if (next > 'Z') break;
    // Files bind-mounted into containers are not drives.
    if (v.kind != device::DriveKind::Fixed || v.root == "/" || v.root == roots.fsRoot ||
        !base::IsDir(v.root)) {
      continue;
    }
    if (auto d = driveAt(v.root, next)) {
      out.push_back(*d);
      ++next;
    }
  }
  return out;
}

std::unique_ptr<extraCollector> newExtra(const MachineRoots& roots) {
  return std::make_unique<linuxExtra>(roots);
}

// --- ping ---

namespace {

// The Internet checksum: big-endian 16-bit words are summed, an odd last byte is padded with zero,
// carries are folded back in, and the result is inverted. ping computes it while the checksum
// bytes are still zero.
uint16_t checksum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) sum += uint32_t(p[i]) << 8 | p[i + 1];
  if (n & 1) sum += uint32_t(p[n - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(~sum);
}

constexpr char kPayload[8] = {'v', 'a', 'n', 't', 'o', 'r', 'e', 'l'};
constexpr auto kPingTimeout = std::chrono::milliseconds(1500);

// The first IPv4 address of the host (an IPv4 address in IPv6 form counts); 0 when none.
uint32_t resolveIPv4(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) return 0;
  uint32_t ip = 0;
  // Stops at the first usable address. An IPv6 entry counts only when its last four bytes carry a
  // mapped IPv4 address, so an IPv6-only host gives 0.
  for (addrinfo* a = res; a && ip == 0; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      ip = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
    } else if (a->ai_family == AF_INET6) {
      const auto& a6 = reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr;
      if (IN6_IS_ADDR_V4MAPPED(&a6)) std::memcpy(&ip, a6.s6_addr + 12, 4);
    }
  }
  ::freeaddrinfo(res);
  return ip;
}

}  // namespace

// Falls back to a raw socket only when the datagram one can't be opened, and raw_ records which
// kind was opened so replies are parsed to match. If neither opens, fd_ stays negative and every
// ping returns nullopt.
pinger::pinger(base::Clock& clock, Resolve resolve)
    : clock_(clock), resolve_(resolve ? std::move(resolve) : Resolve(resolveIPv4)) {
  // The datagram socket needs no privilege where ping_group_range allows it; raw needs
  // CAP_NET_RAW.
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd_ < 0) {
    fd_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw_ = fd_ >= 0;
  }
}

pinger::~pinger() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<double> pinger::ping(const std::string& host) {
  if (fd_ < 0) return std::nullopt;
  const base::WallTime now = clock_.Now();
  // Resolves again when the host changes, after ten minutes on the injected clock, or while the
  // last lookup gave no address, so a failing name is retried on every ping.
  if (host != host_ || now - at_ > std::chrono::minutes(10) || ip_ == 0) {
    host_ = host;
    at_ = now;
    ip_ = resolve_(host);
  }
  if (ip_ == 0) return std::nullopt;

  // The sequence number wraps from 65 535 to 0. Each ping accepts only its own number, so a late
  // reply to an earlier ping is skipped.
  const uint16_t seq = ++seq_;
  // The low 16 bits of the process id, written big-endian like the sequence number.
  const uint16_t ident = uint16_t(::getpid());
  uint8_t pkt[8 + sizeof kPayload] = {};
  pkt[0] = ICMP_ECHO;
  pkt[4] = uint8_t(ident >> 8);
  pkt[5] = uint8_t(ident);
  pkt[6] = uint8_t(seq >> 8);
  pkt[7] = uint8_t(seq);
  std::memcpy(pkt + 8, kPayload, sizeof kPayload);
  const uint16_t sum = checksum(pkt, sizeof pkt);
  pkt[2] = uint8_t(sum >> 8);
  pkt[3] = uint8_t(sum);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = ip_;
  // The round trip is a real network time, measured on the real monotonic clock.
  const auto start = std::chrono::steady_clock::now();
  if (::sendto(fd_, pkt, sizeof pkt, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
    return std::nullopt;
  }
  // Every read draws on one 1.5 s budget, so unrelated messages can't extend the wait. An
  // interrupted poll retries with what is left, and less than 1 ms left counts as a time-out.
  for (;;) {
    const auto left = kPingTimeout - (std::chrono::steady_clock::now() - start);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    if (ms <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, int(ms));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    uint8_t buf[1500];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n < 0) continue;
    const uint8_t* icmp = buf;
    size_t len = size_t(n);
    if (raw_) {
      // A raw socket hands over the IP header too, and every ICMP message of the host.
      if (len < 20) continue;
      // The header length is the low nibble times four bytes, so 5 gives 20; a smaller value, or a
      // packet too short to hold the header, is dropped.
      const size_t ihl = size_t(buf[0] & 0x0F) * 4;
      if (ihl < 20 || len < ihl) continue;
      icmp += ihl;
      len -= ihl;
    }
    // Only echo replies from the pinged address count; other ICMP traffic is read and discarded
    // within the same budget.
    if (len < 8 || icmp[0] != ICMP_ECHOREPLY || from.sin_addr.s_addr != ip_) continue;
    const uint16_t gotSeq = uint16_t(icmp[6] << 8 | icmp[7]);
    const uint16_t gotId = uint16_t(icmp[4] << 8 | icmp[5]);
    // The datagram socket's kernel sets the identifier itself and filters by it.
    if (gotSeq != seq || (raw_ && gotId != ident)) continue;
    // Measured from just before sending to the matching reply, in milliseconds with fractions.
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  }
}

}  // namespace vantorel::data
