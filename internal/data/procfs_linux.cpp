/*
 * Reads Linux /proc and /sys files and turns their text into processor, memory, disk, network,
 * temperature, graphics and energy figures. Paths under the real /sys and the shared parts of
 * /proc go through one static fileMemo. It keeps texts for a quarter second and listings,
 * existence checks and missing files for ten seconds, and holds kernel descriptors open to reread
 * them from offset zero. Other paths are opened, read and closed each time. Parsers drop lines
 * whose fields do not parse, and the two-reading helpers refuse counters that went backwards. The
 * hardware readers use listDir and readInt, so they share the memo.
 */
#include "data/procfs_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>

#include "base/text.h"

namespace vantorel::data::linuxfs {
namespace {

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Splits at newlines into views of text, which must outlive them. A final newline adds no empty
// entry but blank lines in between do, so "a\n\nb\n" gives "a", "", "b".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string lowerASCII(std::string_view s) { return base::ToLowerASCII(s); }

// Sysfs temperatures come in thousandths of a degree and become degrees, so 45500 gives 45.5. The
// result is nullopt when the first line is not a whole number.
std::optional<double> milliC(const std::string& path) {
  auto v = readInt(path);
  if (!v) return std::nullopt;
  return double(*v) / 1000;
}

}  // namespace

namespace {

// Keeps the text up to the first newline, or all of it when there is none, with the surrounding
// blanks trimmed.
std::string firstLine(std::string_view s) {
  s = s.substr(0, s.find('\n'));
  return std::string(base::TrimSpace(s));
}

// Takes one read of at most 8 KiB, retried only on EINTR, so a longer first line is cut there. An
// open failure, a read error and an empty file all give "", the same as an empty line.
std::string readLineDirect(const std::string& path) {
  // Plain reads: the process walk opens a few files per process.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buf[8192];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return "";
  return firstLine(std::string_view(buf, size_t(n)));
}

// The whole file from its start (up to 4 MiB); nullopt on a read error.
std::optional<std::string> readAll(int fd) {
  std::string out;
  char buf[16384];
  for (;;) {
    // Reading with pread at the length read so far never moves the descriptor's position, so a
    // kept descriptor reads the file again from its start on the next call.
    const ssize_t n = ::pread(fd, buf, sizeof buf, off_t(out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // The bound is checked before appending, so the text can run one 16 KiB buffer past 4 MiB. A
    // zero-length read is the end of the file.
    if (n == 0 || out.size() > (size_t(4) << 20)) break;
    out.append(buf, size_t(n));
  }
  return out;
}

std::optional<std::string> readTextDirect(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // The descriptor is closed whether the read worked or not.
  auto out = readAll(fd);
  ::close(fd);
  return out;
}

// /proc and /sys make a file's text anew on each read from its start.
bool kernelFile(int fd) {
  struct statfs st {};
  // An fstatfs failure counts as no kernel file, so readKept closes such a descriptor instead of
  // keeping it.
  return ::fstatfs(fd, &st) == 0 && (st.f_type == PROC_SUPER_MAGIC || st.f_type == SYSFS_MAGIC);
}

// readdir order is sorted by name, so callers see a stable order and their "first" entry is the
// first alphabetically. A folder that cannot be opened gives the same empty list as an empty one.
std::vector<std::string> listDirDirect(const std::string& path) {
  std::vector<std::string> out;
  DIR* d = ::opendir(path.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    out.emplace_back(n);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

bool existsDirect(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link whose target is gone counts as absent.
  return ::stat(path.c_str(), &st) == 0;
}

// The real machine's shared files: /sys, and /proc without the processes' folders, whose
// entries would pile up and go stale with every process that comes and goes, and without the
// socket tables, which one reader reads and which can run to megabytes.
bool machineFile(std::string_view p) {
  if (startsWith(p, "/sys/")) return true;
  if (!startsWith(p, "/proc/")) return false;
  if (startsWith(p, "/proc/net/") && p != "/proc/net/dev") return false;
  // After "/proc/" is cut, the first path part decides. "/proc/stat" gives "stat" and is shared,
  // while "/proc/1234/stat" starts with a digit and "/proc/self/..." names an alias, so both are
  // read directly. "/proc/net/dev" is the one /proc/net file let through.
  p.remove_prefix(6);
  const std::string_view top = p.substr(0, p.find('/'));
  if (top.empty() || top == "self" || top == "thread-self") return false;
  return !(top[0] >= '0' && top[0] <= '9');
}

// Built on the first call and kept until exit, when its destructor closes the descriptors it
// holds. Every memoised reader in this file shares this one instance.
fileMemo& machine() {
  // A quarter second lets the samplers of one pass share a read and keeps every value as fresh
  // as its one-second pace.
  static fileMemo m(base::SystemClock(), std::chrono::milliseconds(250), std::chrono::seconds(10));
  return m;
}

}  // namespace

// The clock is held by reference and must outlive the memo; get takes its monotonic time.
fileMemo::fileMemo(base::Clock& clock, base::Duration textAge, base::Duration listAge)
    : clock_(clock), textAge_(textAge), listAge_(listAge) {}

fileMemo::~fileMemo() {
  for (const auto& [path, fd] : fds_) ::close(fd);
}

size_t fileMemo::openFiles() const {
  std::lock_guard lk(mu_);
  return fds_.size();
}

// Runs inside get with mu_ held, and mu_ guards fds_. A kept descriptor whose read fails is closed
// and dropped, and the path is opened afresh. The new descriptor is kept only when its read
// worked, fewer than kKeptMax are kept and it lies on procfs or sysfs, so an ordinary file is
// reopened each time.
std::optional<std::string> fileMemo::readKept(const std::string& path) {
  if (auto it = fds_.find(path); it != fds_.end()) {
    if (auto t = readAll(it->second)) return t;
    ::close(it->second);  // the device went away, or the file changed: open it again
    fds_.erase(it);
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto t = readAll(fd);
  if (t && fds_.size() < kKeptMax && kernelFile(fd)) {
    fds_.emplace(path, fd);
  } else {
    ::close(fd);
  }
  return t;
}

// The time is taken before the lock and the read runs under it, so callers of one path wait for a
// single read instead of each reading, and reads of other paths wait too. With a textAge of 250
// ms, a text read at 0 ms serves calls up to 249 ms, and a call at 250 ms reads again. A failed
// read is stored like any other result.
template <class T, class Age, class Read>
T fileMemo::get(table<T>& m, const std::string& path, Age age, Read read) {
  const base::MonoTime now = clock_.Mono();
  std::lock_guard lk(mu_);
  if (auto it = m.find(path); it != m.end() && now - it->second.at < age(it->second.v)) {
    return it->second.v;
  }
  // Only expired entries go, so the table can stay at or above 512 when all are fresh, and the
  // sweep then runs on every miss.
  if (m.size() >= 512) {
    // Paths read once long ago (a disk or sensor that went away) are let go.
    std::erase_if(m, [&](const auto& e) { return now - e.second.at >= age(e.second.v); });
  }
  // operator[] creates the entry for a new path before the read fills it.
  kept<T>& k = m[path];
  k.at = now;
  k.v = read(path);
  return k.v;
}

std::optional<std::string> fileMemo::Text(const std::string& path) {
  // A file that is not there (a sensor this machine lacks) is looked for again after listAge.
  return get(
      texts_, path, [this](const std::optional<std::string>& t) { return t ? textAge_ : listAge_; },
      [this](const std::string& p) { return readKept(p); });
}

// An empty listing, including that of a missing folder, is kept as long as a full one.
std::vector<std::string> fileMemo::List(const std::string& path) {
  return get(
      lists_, path, [this](const auto&) { return listAge_; }, listDirDirect);
}

bool fileMemo::Exists(const std::string& path) {
  return get(
      exists_, path, [this](const auto&) { return listAge_; }, existsDirect);
}

// Memoised paths keep the whole text and take its first line here; direct paths read only the
// first 8 KiB.
std::string readLine(const std::string& path) {
  if (!machineFile(path)) return readLineDirect(path);
  auto t = machine().Text(path);
  return t ? firstLine(*t) : std::string();
}

std::optional<std::string> readText(const std::string& path) {
  return machineFile(path) ? machine().Text(path) : readTextDirect(path);
}

// The whole trimmed first line must be a decimal integer. "45000" gives 45000, while "45000 mC",
// "+5", an empty line or a value beyond int64 give nullopt.
std::optional<int64_t> readInt(const std::string& path) {
  const std::string s = readLine(path);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::vector<std::string> listDir(const std::string& path) {
  return machineFile(path) ? machine().List(path) : listDirDirect(path);
}

bool exists(const std::string& path) {
  return machineFile(path) ? machine().Exists(path) : existsDirect(path);
}

std::optional<uint64_t> processCPUTime(uint32_t pid) {
  // Pid zero and pids above INT32_MAX are refused before the pid is folded into a clock id.
  if (pid == 0 || pid > uint32_t(INT32_MAX)) return std::nullopt;
  // The process-wide scheduler clock of a pid, as the kernel's CPU clock ids encode it.
  const clockid_t id = clockid_t((~clockid_t(pid)) << 3 | 2);
  timespec ts{};
  // For pid 1 the clock id is (-2 << 3) | 2, that is -14. clock_gettime fails once the pid names
  // no process, and that gives nullopt.
  if (::clock_gettime(id, &ts) != 0) return std::nullopt;
  // Seconds and nanoseconds join into nanoseconds, so 2 s and 5 ns give 2000000005.
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// Both tests must pass. The root must be a procfs mount, and its "self" link, which procfs
// resolves to the reader's pid in that mount's namespace, must read back as this process's pid in
// decimal.
bool ownProcRoot(const std::string& procRoot) {
  struct statfs st {};
  if (::statfs(procRoot.c_str(), &st) != 0 || st.f_type != PROC_SUPER_MAGIC) return false;
  char buf[32];
  const ssize_t n = ::readlink((procRoot + "/self").c_str(), buf, sizeof buf);
  return n > 0 && std::string_view(buf, size_t(n)) == std::to_string(::getpid());
}

std::optional<uint64_t> forkCount(const std::string& procRoot) {
  // Read afresh, not through the memo: a count a quarter second old could hide a process that
  // started just before a listing was skipped.
  auto text = readTextDirect(procRoot + "/stat");
  if (!text) return std::nullopt;
  return parseProcStat(*text).forks;
}

// The whole view must be decimal digits: "-1", "12a", "" and values past 2^64-1 give nullopt.
std::optional<uint64_t> parseU64(std::string_view s) {
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// from_chars also reads "inf" and "nan", so the finiteness check turns those away, along with
// overflow and trailing text.
std::optional<double> parseNumber(std::string_view s) {
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty() || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

// Only blanks and tabs separate fields, so a carriage return stays inside a field. The views point
// into the caller's line, so "  a\tb  " gives "a" and "b".
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Cpu lines need at least four numbers and read up to eight. Columns a kernel lacks stay zero,
// further ones are ignored, and one unparsable number drops the whole line. A later line with the
// same name overwrites an earlier one.
ProcStat parseProcStat(std::string_view text) {
  ProcStat st;
  for (std::string_view line : lines(text)) {
    auto f = fields(line);
    if (f.empty()) continue;
    if (startsWith(f[0], "cpu")) {
      // user nice system idle are always there; later columns came with newer kernels.
      if (f.size() < 5) continue;
      uint64_t v[8] = {};
      bool ok = true;
      for (size_t i = 0; i < 8 && i + 1 < f.size(); ++i) {
        auto n = parseU64(f[i + 1]);
        if (!n) {
          ok = false;
          break;
        }
        v[i] = *n;
      }
      if (!ok) continue;
      CPUTimes t{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
      if (f[0] == "cpu") {
        st.all = t;
      } else if (auto idx = parseU64(f[0].substr(3)); idx && *idx < 65536) {
        st.cores[int(*idx)] = t;
      }
    } else if (f.size() >= 2 && (f[0] == "ctxt" || f[0] == "intr" || f[0] == "procs_running" ||
                                 f[0] == "processes")) {
      // Only the first number after the name is read, which for the intr line is the total before
      // its per-interrupt counts.
      auto n = parseU64(f[1]);
      if (!n) continue;
      if (f[0] == "ctxt") st.ctxt = n;
      if (f[0] == "intr") st.intr = n;
      if (f[0] == "procs_running") st.procsRunning = n;
      if (f[0] == "processes") st.forks = n;
    }
  }
  return st;
}

// Every counter in b must be at least its value in a, else nullopt. Idle counts idle and iowait,
// and steal stays in the total. For example, totals of 1000 and 1200 with an idle delta of 150 and
// an irq delta of 4 give busy 25 and irq 2 percent.
std::optional<CPUShares> cpuShares(const CPUTimes& a, const CPUTimes& b) {
  const uint64_t pa[] = {a.user, a.nice, a.system, a.idle, a.iowait, a.irq, a.softirq, a.steal};
  const uint64_t pb[] = {b.user, b.nice, b.system, b.idle, b.iowait, b.irq, b.softirq, b.steal};
  for (size_t i = 0; i < 8; ++i) {
    if (pb[i] < pa[i]) return std::nullopt;
  }
  const double total = double(b.total() - a.total());
  if (total <= 0) return std::nullopt;
  const double idle = double(b.idleAll() - a.idleAll());
  CPUShares s;
  s.busy = std::clamp((total - idle) / total * 100, 0.0, 100.0);
  s.irq = double(b.irq - a.irq) / total * 100;
  s.softirq = double(b.softirq - a.softirq) / total * 100;
  return s;
}

// Values become bytes: "MemTotal: 16 kB" gives 16384. A line with no unit, such as a page count,
// keeps its number, and a line with any other unit is dropped.
std::map<std::string, double, std::less<>> parseMeminfo(std::string_view text) {
  std::map<std::string, double, std::less<>> out;
  for (std::string_view line : lines(text)) {
    const size_t colon = line.find(':');
    // The key is the text before the first colon; a line with no colon or an empty key is skipped.
    if (colon == std::string_view::npos || colon == 0) continue;
    auto f = fields(line.substr(colon + 1));
    if (f.empty()) continue;
    auto n = parseU64(f[0]);
    if (!n) continue;
    double v = double(*n);
    if (f.size() >= 2) {
      if (f[1] == "kB") {
        v *= 1024;
      } else {
        continue;  // an unknown unit is not guessed at
      }
    }
    out[std::string(line.substr(0, colon))] = v;
  }
  return out;
}

// The name is matched on the text before the first blank or tab, before any splitting. Only lines
// of exactly two fields whose value is a whole number are kept.
std::map<std::string, uint64_t, std::less<>> parseVmstat(
    std::string_view text, std::initializer_list<std::string_view> only) {
  std::map<std::string, uint64_t, std::less<>> out;
  for (std::string_view line : lines(text)) {
    if (only.size() > 0) {
      const std::string_view name = line.substr(0, line.find_first_of(" \t"));
      if (std::find(only.begin(), only.end(), name) == only.end()) continue;
    }
    auto f = fields(line);
    if (f.size() != 2) continue;
    if (auto n = parseU64(f[1])) out[std::string(f[0])] = *n;
  }
  return out;
}

// After major, minor and name come eleven counters: reads, reads merged, sectors read, ms reading,
// writes, writes merged, sectors written, ms writing, in flight, ms doing I/O and weighted ms. The
// merged counts and the weighted time are not kept.
std::map<std::string, DiskStat> parseDiskstats(std::string_view text, const std::string& sys) {
  std::map<std::string, DiskStat> out;
  for (std::string_view line : lines(text)) {
    auto f = fields(line);
    if (f.size() < 14) continue;
    const std::string name(f[2]);
    // A name with a slash, a leading dot or no text is dropped before it is joined into the sysfs
    // path below.
    if (name.find('/') != std::string::npos || name.empty() || name[0] == '.') continue;
    uint64_t v[11];
    bool ok = true;
    for (size_t i = 0; i < 11; ++i) {
      auto n = parseU64(f[3 + i]);
      if (!n) {
        ok = false;
        break;
      }
      v[i] = *n;
    }
    if (!ok) continue;
    // Partitions, loop, RAM and mapper devices have no device link of their own.
    if (!exists(sys + "/block/" + name + "/device")) continue;
    out[name] = DiskStat{v[0], v[2], v[3], v[4], v[6], v[7], v[8], v[9]};
  }
  return out;
}

// The two header lines have no colon and are skipped. Names are padded with leading blanks, hence
// the trim. After the colon come eight receive and eight transmit columns, so the byte counts are
// fields 0 and 8.
std::map<std::string, NetCounters> parseNetDev(std::string_view text) {
  std::map<std::string, NetCounters> out;
  for (std::string_view line : lines(text)) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name(base::TrimSpace(line.substr(0, colon)));
    if (name.empty() || name == "lo") continue;
    auto f = fields(line.substr(colon + 1));
    if (f.size() < 16) continue;
    auto rx = parseU64(f[0]);
    auto tx = parseU64(f[8]);
    if (!rx || !tx) continue;
    out[name] = NetCounters{*rx, *tx};
  }
  return out;
}

// The test !(seconds > 0) also refuses NaN. For example, a count from 100 to 400 over 2 seconds
// gives 150.
std::optional<double> rate(uint64_t a, uint64_t b, double seconds) {
  if (b < a || !(seconds > 0)) return std::nullopt;
  return double(b - a) / seconds;
}

// "cpu0" and "cpu12" count, while "cpu", "cpufreq" and "cpuidle" do not. Readings in kHz become
// MHz, and processors without a readable positive value are left out of the mean, so 2400000 and
// 3600000 kHz give 3000 MHz.
std::optional<double> meanCPUFreqMHz(const std::string& sys) {
  const std::string base = sys + "/devices/system/cpu";
  double sum = 0;
  int n = 0;
  for (const auto& name : listDir(base)) {
    if (name.size() < 4 || !startsWith(name, "cpu") ||
        !parseU64(std::string_view(name).substr(3))) {
      continue;
    }
    auto khz = readInt(base + "/" + name + "/cpufreq/scaling_cur_freq");
    if (!khz || *khz <= 0) continue;
    sum += double(*khz) / 1000;
    ++n;
  }
  if (n == 0) return std::nullopt;
  return sum / n;
}

// base_frequency is in kHz and divided; nominal_freq is already in MHz.
std::optional<double> nominalMHz(const std::string& sys) {
  const std::string cpu0 = sys + "/devices/system/cpu/cpu0";
  if (auto khz = readInt(cpu0 + "/cpufreq/base_frequency"); khz && *khz > 0) {
    return double(*khz) / 1000;
  }
  if (auto mhz = readInt(cpu0 + "/acpi_cppc/nominal_freq"); mhz && *mhz > 0) return double(*mhz);
  return std::nullopt;
}

// Zones whose temp cannot be read are left out. The stable sort keeps same-named zones in listing
// order, which is alphabetical, so thermal_zone10 comes before thermal_zone2.
std::vector<Sensor> thermalZones(const std::string& sys) {
  std::vector<Sensor> out;
  const std::string base = sys + "/class/thermal";
  for (const auto& name : listDir(base)) {
    if (!startsWith(name, "thermal_zone")) continue;
    auto c = milliC(base + "/" + name + "/temp");
    if (!c) continue;
    out.push_back({zoneName(readLine(base + "/" + name + "/type")), *c});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Sensor& a, const Sensor& b) { return a.Name < b.Name; });
  return out;
}

namespace {

// dir is the full path of the chip's folder, and name is the lower-cased text of its name file,
// empty when that cannot be read.
struct Chip {
  std::string dir;
  std::string name;
};

std::vector<Chip> hwmonChips(const std::string& sys) {
  std::vector<Chip> out;
  const std::string base = sys + "/class/hwmon";
  for (const auto& n : listDir(base)) {
    out.push_back({base + "/" + n, lowerASCII(readLine(base + "/" + n + "/name"))});
  }
  return out;
}

struct TempInput {
  std::string label;  // lower case
  double c = 0;
  std::optional<double> crit;
};

// A name must look like temp<something>_input, at least 11 bytes as in "temp1_input". Its label
// and crit are read beside it from the same stem, and a missing label gives "". Entries follow the
// sorted listing, where temp10_input sorts before temp1_input, so front() is first by name, not by
// number.
std::vector<TempInput> temps(const std::string& dir) {
  std::vector<TempInput> out;
  for (const auto& f : listDir(dir)) {
    if (!startsWith(f, "temp") || f.size() < 11 || f.substr(f.size() - 6) != "_input") continue;
    const std::string stem = dir + "/" + f.substr(0, f.size() - 6);
    auto c = milliC(dir + "/" + f);
    if (!c) continue;
    out.push_back({lowerASCII(readLine(stem + "_label")), *c, milliC(stem + "_crit")});
  }
  return out;
}

bool isCPUChip(const std::string& n) {
  return n == "coretemp" || n == "k10temp" || n == "k8temp" || n == "zenpower" ||
         n == "cpu_thermal" || n == "via_cputemp";
}

// A temperature a sane sensor can give.
bool plausible(double c) { return c > 5 && c < 115; }

// Keeps the larger of the held value and v, so over many calls the hottest reading.
void keepMax(std::optional<double>& into, double v) {
  if (!into || v > *into) into = v;
}

}  // namespace

// Processor chips are read only while cpu is unset, so the first chip whose chosen sensor is
// plausible sets it. Until then each processor chip may set tjmax again and add its core readings.
// Drives and board sensors keep the hottest plausible value over all chips.
HwmonTemps readHwmon(const std::string& sys) {
  HwmonTemps t;
  for (const auto& chip : hwmonChips(sys)) {
    auto list = temps(chip.dir);
    if (list.empty()) continue;
    if (isCPUChip(chip.name) && !t.cpu) {
      // The package (Intel) or control (AMD) sensor, else the chip's first one.
      const TempInput* pkg = nullptr;
      for (const auto& s : list) {
        if (startsWith(s.label, "package id") || s.label == "tctl" || s.label == "tdie") {
          pkg = &s;
          break;
        }
      }
      if (!pkg) pkg = &list.front();
      if (plausible(pkg->c)) t.cpu = pkg->c;
      if (pkg->crit && *pkg->crit > 0) t.tjmax = pkg->crit;
      for (const auto& s : list) {
        if ((startsWith(s.label, "core ") || startsWith(s.label, "tccd")) && plausible(s.c)) {
          keepMax(t.cpuCore, s.c);
        }
      }
    } else if (chip.name == "nvme" || chip.name == "drivetemp") {
      // The composite (or only) sensor stands for the drive.
      const TempInput* main = &list.front();
      for (const auto& s : list) {
        if (s.label == "composite") main = &s;
      }
      if (plausible(main->c)) keepMax(t.disk, main->c);
    } else {
      for (const auto& s : list) {
        const bool board = s.label == "systin" || s.label == "motherboard" ||
                           s.label == "mb temp" || s.label == "system" || s.label == "board" ||
                           startsWith(s.label, "motherboard");
        if (board && plausible(s.c)) {
          keepMax(t.board, s.c);
        }
      }
    }
  }
  return t;
}

// Cards are tried in sorted order, and card0-DP-1 fails the number test on "0-DP-1". The first
// card with a busy value, a VRAM total, a temperature or a product name wins; one with only power,
// fan or clock readings is passed over.
std::optional<DRMCard> readDRM(const std::string& sys) {
  const std::string base = sys + "/class/drm";
  for (const auto& n : listDir(base)) {
    // cardN only: connectors are cardN-<output>.
    if (!startsWith(n, "card") || !parseU64(std::string_view(n).substr(4))) continue;
    const std::string dev = base + "/" + n + "/device";
    DRMCard c;
    if (auto v = readInt(dev + "/gpu_busy_percent"); v && *v >= 0)
      c.busy = std::min<double>(*v, 100);
    if (auto v = readInt(dev + "/mem_info_vram_used"); v && *v >= 0) c.vramUsed = double(*v);
    if (auto v = readInt(dev + "/mem_info_vram_total"); v && *v > 0) c.vramTotal = double(*v);
    c.name = readLine(dev + "/product_name");
    for (const auto& h : listDir(dev + "/hwmon")) {
      const std::string hw = dev + "/hwmon/" + h;
      if (auto v = milliC(hw + "/temp1_input")) c.temp = *v;
      auto uw = readInt(hw + "/power1_average");
      if (!uw) uw = readInt(hw + "/power1_input");
      // Microwatts become watts. power1_average is preferred, and power1_input is taken only when
      // the average cannot be read.
      if (uw && *uw >= 0) c.powerW = double(*uw) / 1e6;
      // A pwm of 128 gives 128 / 255 * 100, about 50.2 percent; values outside 0 to 255 leave
      // fanPct unset.
      if (auto pwm = readInt(hw + "/pwm1"); pwm && *pwm >= 0 && *pwm <= 255) {
        c.fanPct = double(*pwm) / 255 * 100;
      }
      // freq1_input is in Hz, so 1500000000 gives 1500 MHz.
      if (auto hz = readInt(hw + "/freq1_input"); hz && *hz > 0) c.clockMHz = double(*hz) / 1e6;
      // Only the first hwmon folder of a card is read.
      break;
    }
    if (!c.busy && !c.vramTotal && !c.temp && c.name.empty()) continue;
    return c;
  }
  return std::nullopt;
}

// A missing or non-positive range gives 0, which energyWatts takes as no known wrap.
std::optional<Energy> readEnergy(const std::string& sys) {
  // The first package domain; AMD processors show theirs under the same name.
  const std::string dir = sys + "/class/powercap/intel-rapl:0";
  auto uj = readInt(dir + "/energy_uj");
  if (!uj || *uj < 0) return std::nullopt;
  auto range = readInt(dir + "/max_energy_range_uj");
  return Energy{uint64_t(*uj), range && *range > 0 ? uint64_t(*range) : 0};
}

// Microjoules over seconds: a difference of 2000000 over 2 seconds gives 1 W. A backward step
// counts as one wrap only when the range is known and a lies within it, so range 1000, a 900 and b
// 100 give 200; otherwise the result is nullopt.
std::optional<double> energyWatts(const Energy& a, const Energy& b, double seconds) {
  if (!(seconds > 0)) return std::nullopt;
  uint64_t d = 0;
  if (b.uj >= a.uj) {
    d = b.uj - a.uj;
  } else if (b.range > 0 && a.uj <= b.range) {
    d = b.range - a.uj + b.uj;  // the counter wrapped once
  } else {
    return std::nullopt;
  }
  return double(d) / 1e6 / seconds;
}

}  // namespace vantorel::data::linuxfs
