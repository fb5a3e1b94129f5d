/*
 * Turns the deeper machine values into the details screen. DeepTicks describes the keys, publishes
 * the collector's non-empty static strings once and returns a tick. The tick samples the
 * collector, stores the rounded "deep" batch (holding back plug-in keys while hwmonFresh reports
 * the plug-in's values as current), updates the thermal carousel and writes the page text and
 * colour under "deepscreen". DeepPage picks one of five pages from the wall clock and builds it
 * with the cpu, gpu, mem, disk and sys line builders. These read only through a Resolver by way of
 * small formatters that return "" for a missing key, so line() drops absent pieces and compact()
 * drops lines left empty.
 */
#include "data/deep.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "base/log.h"
#include "base/text.h"
#include "base/ticker.h"
#include "base/unicode_case.h"
#include "data/extra.h"
#include "data/human.h"
#include "data/key_desc.h"
#include "data/system.h"

namespace vantorel::data {
namespace {

// Key, label and unit triples handed to describeKeys in DeepTicks; "deep.page" is listed here
// although it is written under the "deepscreen" source.
constexpr KeyDesc kDeepKeys[] = {
    {"cpu.name", "CPU model", ""},
    {"cpu.base_mhz", "CPU base clock", "MHz"},
    {"cpu.physical", "CPU cores", ""},
    {"cpu.perf", "CPU performance (of base)", "%"},
    {"cpu.ctx", "Context switches", "/s"},
    {"cpu.syscalls", "System calls", "/s"},
    {"cpu.irq_rate", "Interrupts", "/s"},
    {"cpu.irq_pct", "Interrupt time", "%"},
    {"cpu.dpc_pct", "DPC time", "%"},
    {"cpu.queue", "Processor queue", ""},
    {"mem.commit", "Committed memory", "bytes"},
    {"mem.commit_limit", "Commit limit", "bytes"},
    {"mem.cache", "System cache", "bytes"},
    {"mem.pool_paged", "Paged pool", "bytes"},
    {"mem.pool_nonpaged", "Non-paged pool", "bytes"},
    {"mem.kernel", "Kernel memory", "bytes"},
    {"mem.faults", "Page faults", "/s"},
    {"mem.pages", "Hard page faults (pages)", "/s"},
    {"sys.handles", "Open handles", ""},
    {"sys.threads", "Threads", ""},
    {"disk.active", "Disk active time", "%"},
    {"disk.latency", "Disk latency", "ms"},
    {"disk.queue", "Disk queue", ""},
    {"gpu.pstate", "GPU performance state", ""},
    {"gpu.mem_clock", "GPU memory clock", "MHz"},
    {"gpu.clock_max", "GPU max clock", "MHz"},
    {"gpu.power_limit", "GPU power limit", "W"},
    {"gpu.pcie_gen", "GPU PCIe generation", ""},
    {"gpu.pcie_width", "GPU PCIe lanes", ""},
    {"gpu.enc", "GPU encoder", "%"},
    {"gpu.dec", "GPU decoder", "%"},
    {"gpu.mem_util", "GPU memory controller", "%"},
    {"gpu.slowdown", "GPU slows down at", "°C"},
    {"gpu.throttle", "GPU clock limit reason", ""},
    {"gpu.driver", "GPU driver", ""},
    {"sys.os_name", "Windows edition", ""},
    {"sys.os_ver", "Windows version", ""},
    {"sys.os_build", "Windows build", ""},
    {"board.name", "Motherboard", ""},
    {"bios.ver", "BIOS version", ""},
    {"bios.date", "BIOS date", ""},
    {"sys.model", "PC model", ""},
    {"therm.name", "Sensor shown", ""},
    {"therm.value", "Its temperature", "°C"},
    {"therm.list", "All temperatures", ""},
    {"deep.page", "Details page", ""},
};

// Elsewhere the system is named by its distribution, that one's version and the kernel's
// release, which is what the collector reads into these keys.
constexpr KeyDesc kOtherOSKeys[] = {
    {"sys.os_name", "Operating system", ""},
    {"sys.os_ver", "System version", ""},
    {"sys.os_build", "Kernel release", ""},
};

// One rotating page: the title shown in its header and the colour DeepPage returns with its text.
struct Page {
  const char* title;
  const char* color;
};
// Indexed by the page number DeepPage derives from the clock, so this order must match the switch
// there: 0 is the CPU page and 4, the default branch, is the SYSTEM page.
constexpr Page kPages[] = {
    {"CPU", "#22D3EE"},     {"GPU", "#A78BFA"},    {"MEMORY", "#34D399"},
    {"STORAGE", "#FBBF24"}, {"SYSTEM", "#F472B6"},
};

// Bytes in one GiB (2^30); the lines still label the result "GB", so 12.0 × 2^30 bytes prints as
// "12.0 GB".
constexpr double kGiB = 1073741824.0;

// --- value formatters ---

std::optional<double> num(const Resolver& r, std::string_view key) {
  // A missing key gives nullopt, and each formatter below turns that into "", which line() and
  // compact() treat as absent.
  auto v = r.Lookup(key);
  if (!v) return std::nullopt;
  return toFloat(*v);
}

// A missing key reads as "", the same empty value the line builders skip.
std::string str(const Resolver& r, std::string_view key) {
  auto v = r.Lookup(key);
  return v ? toString(*v) : std::string();
}

// Whole-number text plus suffix: cpu.perf 116.3 with "%" gives "116%". The suffix is added only
// when the value exists.
std::string f0(const Resolver& r, std::string_view key, std::string_view suffix = "") {
  auto v = num(r, key);
  return v ? base::FormatFixed(*v, 0) + std::string(suffix) : std::string();
}

// One decimal: a disk queue of 0.25 prints as "0.2" in the tests.
std::string f1(const Resolver& r, std::string_view key, std::string_view suffix = "") {
  auto v = num(r, key);
  return v ? base::FormatFixed(*v, 1) + std::string(suffix) : std::string();
}

// Short SI form: 21000 with "/s" gives "21k/s" and 4200 gives "4.2k".
std::string siOf(const Resolver& r, std::string_view key, std::string_view suffix = "") {
  auto v = num(r, key);
  return v ? SI(*v) + std::string(suffix) : std::string();
}

// Byte count in readable units: 2048 gives "2.0 KB".
std::string bytesOf(const Resolver& r, std::string_view key) {
  auto v = num(r, key);
  return v ? HumanBytes(*v) : std::string();
}

// The value is in MHz and is shown in GHz with two decimals, so 3800 gives "3.80 GHz". Zero or a
// negative value gives "", so a base clock of 0 leaves no "base" piece.
std::string ghz(const Resolver& r, std::string_view key) {
  auto v = num(r, key);
  return v && *v > 0 ? base::FormatFixed(*v / 1000, 2) + " GHz" : std::string();
}

using Piece = std::pair<std::string_view, std::string>;

std::string line(std::initializer_list<Piece> pieces) {
  std::string out;
  for (const auto& [label, value] : pieces) {
    if (value.empty()) continue;
    std::string p = std::string(label) + " " + value;
    p = std::string(base::TrimSpace(p));
    if (!out.empty()) out += "   ";
    out += p;
  }
  return out;
}

// Keeps the lines in order but drops those that are empty or only blanks, so a page shows no gaps
// where whole lines had no data.
std::vector<std::string> compact(std::vector<std::string> lines) {
  std::vector<std::string> out;
  for (auto& l : lines) {
    if (!base::TrimSpace(l).empty()) out.push_back(std::move(l));
  }
  return out;
}

// "c / m suffix", "c suffix", "max m suffix" or nothing.
std::string pair(const Resolver& r, std::string_view first, std::string_view second,
                 std::string_view suffix) {
  // Both values are formatted whole: 1905 and 2100 with " MHz" give "1905 / 2100 MHz", and a limit
  // of 320 alone gives "max 320 W".
  auto c = num(r, first);
  auto m = num(r, second);
  const std::string sfx(suffix);
  if (c && m) return base::FormatFixed(*c, 0) + " / " + base::FormatFixed(*m, 0) + sfx;
  if (c) return base::FormatFixed(*c, 0) + sfx;
  if (m) return "max " + base::FormatFixed(*m, 0) + sfx;
  return "";
}

// substr clamps to the string's length, so a string shorter than the prefix simply compares
// unequal.
bool hasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The search restarts from the beginning after each erase, so an occurrence that forms only once
// another has been removed is removed as well.
void removeAll(std::string& s, std::string_view what) {
  for (size_t at; (at = s.find(what)) != std::string::npos;) s.erase(at, what.size());
}

}  // namespace

// A blank is written only before the next non-space character and only once the output holds
// something. Leading and trailing white space therefore vanish and inner runs become one blank: "
// a \t b  " becomes "a b".
std::string collapseSpace(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// Collapses white space, deletes the marks and filler words wherever they occur, then strips the
// leading words in the listed order, each at most once. The generation prefixes are checked after
// the vendor words, so a vendor word that follows a generation prefix stays; the tests expect
// exactly that.
std::string cleanCPU(std::string_view name) {
  std::string s = collapseSpace(name);
  for (std::string_view w :
       {"(R)", "(TM)", "(tm)", " CPU", " Processor", " with Radeon Graphics"}) {
    removeAll(s, w);
  }
  for (std::string_view p : {"AMD ", "Intel ", "13th Gen ", "12th Gen ", "14th Gen "}) {
    if (hasPrefix(s, p)) s.erase(0, p.size());
  }
  // Cuts a trailing " @ clock" suffix. The cut needs at least one character before the match, so
  // it never empties the name, and "@ 3GHz" contains no " @ " and stays whole.
  if (const size_t at = s.find(" @ "); at != std::string::npos && at >= 1) s.resize(at);
  return std::string(base::TrimSpace(s));
}

// Splits a board or model string into a short vendor and the rest of the text.
std::pair<std::string, std::string> boardParts(std::string_view text) {
  // Searched in order, and the first entry that matches wins.
  static constexpr std::pair<std::string_view, std::string_view> kVendors[] = {
      {"ASUSTeK COMPUTER INC.", "ASUS"},
      {"Micro-Star International Co., Ltd.", "MSI"},
      {"Micro-Star International Co.,Ltd", "MSI"},
      {"Gigabyte Technology Co., Ltd.", "GIGABYTE"},
      {"ASRock", "ASRock"},
      {"Dell Inc.", "Dell"},
      {"LENOVO", "Lenovo"},
      {"HP", "HP"},
      {"Hewlett-Packard", "HP"},
      {"Intel Corporation", "Intel"},
      {"BIOSTAR Group", "BIOSTAR"},
  };
  // Collapsing first lets doubled blanks in the input still match the table and leaves the rest
  // single-spaced: a rest of "   X570  AORUS" comes out as "X570 AORUS".
  const std::string s = collapseSpace(text);
  for (const auto& [name, shortName] : kVendors) {
    // An exact match is a vendor with no model. A prefix match also needs a blank right after it,
    // so a longer first word that merely begins with a table entry is not taken as that vendor.
    if (s == name) return {std::string(shortName), ""};
    if (hasPrefix(s, name) && s.size() > name.size() && s[name.size()] == ' ') {
      return {std::string(shortName), std::string(base::TrimSpace(s.substr(name.size())))};
    }
  }
  // When no entry matched, the first word is the vendor and everything after the first blank is
  // the rest. One word gives (word, "") and an empty string gives ("", "").
  const size_t sp = s.find(' ');
  if (sp == std::string::npos) return {s, ""};
  return {s.substr(0, sp), s.substr(sp + 1)};
}

std::vector<std::string> cpuLines(const Resolver& r) {
  std::string cores;
  auto phys = num(r, "cpu.physical");
  // A physical count that is zero, negative or NaN (the comparison is false for NaN) is treated as
  // unknown, so 0 physical with 16 logical shows "16 threads".
  if (phys && !(*phys > 0)) phys.reset();
  auto logical = num(r, "cpu.cores");
  // Both counts give "8C / 16T", only the logical count gives "16 threads" and only the physical
  // count gives "8C"; with neither, cores stays empty.
  if (phys && logical) {
    cores = base::FormatFixed(*phys, 0) + "C / " + base::FormatFixed(*logical, 0) + "T";
  } else if (logical) {
    cores = base::FormatFixed(*logical, 0) + " threads";
  } else if (phys) {
    cores = base::FormatFixed(*phys, 0) + "C";
  }
  // Line order is the page order; compact drops any line whose pieces all lack data.
  return compact({
      cleanCPU(str(r, "cpu.name")),
      line({{"", cores}, {"base", ghz(r, "cpu.base_mhz")}}),
      line({{"now", ghz(r, "cpu.freq")}, {"perf", f0(r, "cpu.perf", "%")}}),
      line({{"load", f0(r, "cpu.load", "%")}, {"top core", f0(r, "cpu.core_max", "%")}}),
      line({{"power", f0(r, "cpu.power", " W")}, {"temp", f0(r, "cpu.temp", " C")}}),
      line({{"ctx sw", siOf(r, "cpu.ctx", "/s")}, {"calls", siOf(r, "cpu.syscalls", "/s")}}),
      line({{"irq", siOf(r, "cpu.irq_rate", "/s")}, {"", f1(r, "cpu.irq_pct", "%")}}),
      line({{"dpc", f1(r, "cpu.dpc_pct", "%")}, {"queue", f0(r, "cpu.queue")}}),
      line({{"procs", f0(r, "proc.count")}, {"threads", siOf(r, "sys.threads")}}),
  });
}

std::vector<std::string> gpuLines(const Resolver& r) {
  std::string name = str(r, "gpu.name");
  // Without a name, the page shows a fixed four-line notice naming the driver library instead of
  // values, even if other gpu keys exist.
  if (name.empty()) {
    // Four short lines: the details box is 232 px wide.
    return {"No GPU details.", "NVIDIA cards report", "through the driver",
            "(" + std::string(gpuLibraryName()) + ")."};
  }
  // The two leading brand words are stripped in this order, each once. With the two words reversed
  // in the name, only the one that leads is removed.
  if (hasPrefix(name, "NVIDIA ")) name.erase(0, 7);
  if (hasPrefix(name, "GeForce ")) name.erase(0, 8);
  std::string pstate;
  // The performance state number prints as "P2".
  if (auto p = num(r, "gpu.pstate")) pstate = "P" + base::FormatFixed(*p, 0);
  std::string vram;
  auto used = num(r, "gpu.mem_used");
  auto total = num(r, "gpu.mem_total");
  // Both memory values are needed and the total must be positive: 3 × 2^30 used of 12 × 2^30 gives
  // "vram 3.0 / 12.0 GB".
  if (used && total && *total > 0) {
    vram = "vram " + base::FormatFixed(*used / kGiB, 1) + " / " +
           base::FormatFixed(*total / kGiB, 1) + " GB";
  }
  // The encoder and decoder pieces are joined by one blank and then trimmed, so no stray blank
  // remains when only one is present: "enc 12% dec 0%" or "dec 3%".
  std::string codec = std::string(base::TrimSpace(line({{"enc", f0(r, "gpu.enc", "%")}}) + " " +
                                                  line({{"dec", f0(r, "gpu.dec", "%")}})));
  // The link line is the codec text alone unless a PCIe generation is known. The width is added
  // only after a generation, giving "pcie 4 x16  enc 12% dec 0%".
  std::string link = codec;
  if (auto gen = num(r, "gpu.pcie_gen")) {
    std::string s = "pcie " + base::FormatFixed(*gen, 0);
    if (auto w = num(r, "gpu.pcie_width")) s += " x" + base::FormatFixed(*w, 0);
    link = std::string(base::TrimSpace(s + "  " + codec));
  }
  return compact({
      name,
      line({{"driver", str(r, "gpu.driver")}, {"", pstate}}),
      line({{"core", pair(r, "gpu.clock", "gpu.clock_max", " MHz")}}),
      line({{"mem", f0(r, "gpu.mem_clock", " MHz")}, {"bus", f0(r, "gpu.mem_util", "%")}}),
      line({{"power", pair(r, "gpu.power", "gpu.power_limit", " W")}}),
      line({{"load", f0(r, "gpu.load", "%")}, {"fan", f0(r, "gpu.fan", "%")}}),
      vram,
      link,
      line({{"limit", str(r, "gpu.throttle")}}),
  });
}

std::vector<std::string> memLines(const Resolver& r) {
  std::string used;
  auto u = num(r, "mem.used");
  auto t = num(r, "mem.total");
  // The total must be positive. The share is used over total, so 11.8 of 31.9 GB gives "used 11.8
  // / 31.9 GB  37%".
  if (u && t && *t > 0) {
    used = "used " + base::FormatFixed(*u / kGiB, 1) + " / " + base::FormatFixed(*t / kGiB, 1) +
           " GB  " + base::FormatFixed(*u / *t * 100, 0) + "%";
  }
  std::string commit;
  auto c = num(r, "mem.commit");
  auto l = num(r, "mem.commit_limit");
  // Needs a positive commit limit, as the used line needs a positive total.
  if (c && l && *l > 0) {
    commit = "commit " + base::FormatFixed(*c / kGiB, 1) + " / " + base::FormatFixed(*l / kGiB, 1) +
             " GB";
  }
  std::string top;
  // The top process name is clipped to 12 code points, so "VeryLongProcessName" becomes
  // "VeryLongPr.." in the tests. Without a name there is no line, even if a size exists.
  if (std::string name = str(r, "proc.mem1.name"); !name.empty()) {
    name = base::ClipRunes(name, 12);
    top = "top " + name + "  " + bytesOf(r, "proc.mem1.mem");
  }
  return compact({
      used,
      commit,
      line({{"cache", bytesOf(r, "mem.cache")}}),
      line({{"kernel", bytesOf(r, "mem.kernel")}}),
      line({{"paged pool", bytesOf(r, "mem.pool_paged")}}),
      line({{"non-paged", bytesOf(r, "mem.pool_nonpaged")}}),
      line({{"faults", siOf(r, "mem.faults", "/s")}, {"hard", siOf(r, "mem.pages", "/s")}}),
      line({{"handles", siOf(r, "sys.handles")}, {"threads", siOf(r, "sys.threads")}}),
      top,
  });
}

std::vector<std::string> diskLines(const Resolver& r) {
  std::vector<std::string> lines = {
      line({{"active", f0(r, "disk.active", "%")}, {"queue", f1(r, "disk.queue")}}),
      line({{"latency", f1(r, "disk.latency", " ms")}, {"temp", f0(r, "disk.temp", " C")}}),
  };
  // Each rate is added whenever it is present, zero included ("write 0 B/s").
  if (auto v = num(r, "disk.read")) lines.push_back("read " + HumanBytes(*v) + "/s");
  if (auto v = num(r, "disk.write")) lines.push_back("write " + HumanBytes(*v) + "/s");
  std::string letters;
  // A Store can list its keys, so drive letters come from keys of exactly the form "disk.X.total"
  // (12 characters, which skips "disk.CC.total") and are then sorted. Any other resolver is probed
  // only for C through Z.
  if (auto* store = dynamic_cast<const Store*>(&r)) {
    for (const auto& k : store->Keys()) {
      if (k.size() == 12 && hasPrefix(k, "disk.") && k.substr(6) == ".total") letters += k[5];
    }
    std::sort(letters.begin(), letters.end());
  } else {
    for (char l = 'C'; l <= 'Z'; ++l) {
      if (num(r, std::string("disk.") + l + ".total")) letters += l;
    }
  }
  for (char l : letters) {
    const std::string k = std::string("disk.") + l;
    // The C drive is named by SystemDriveLabel() and the others as "E:". A missing free value
    // prints as 0, e.g. "E:  0 B free of 100 B".
    const std::string name = l == 'C' ? std::string(SystemDriveLabel()) : std::string(1, l) + ":";
    lines.push_back(name + "  " + HumanBytes(num(r, k + ".free").value_or(0)) + " free of " +
                    HumanBytes(num(r, k + ".total").value_or(0)));
  }
  // Every drive is listed here; DeepPage's ten-line cap decides how many are shown.
  return compact(std::move(lines));
}

std::vector<std::string> sysLines(const Resolver& r, base::WallTime now) {
  const auto board = boardParts(str(r, "board.name"));
  // Placeholder models are skipped, and so is a model whose vendor and rest equal the board's, so
  // the same name is not printed twice. The collapseSpace inside boardParts makes doubled blanks
  // compare equal.
  std::string model;
  if (std::string m = str(r, "sys.model");
      !m.empty() && m.find("To Be Filled") == std::string::npos) {
    const auto parts = boardParts(m);
    if (parts != board) model = std::string(base::TrimSpace(parts.first + " " + parts.second));
  }
  std::string up, booted;
  // Only a positive uptime gives these lines. An uptime of 3725.6 s shows as "up 1h 2m", and the
  // boot time is the wall clock minus the whole seconds, rendered in local time.
  if (auto secs = num(r, "sys.uptime"); secs && *secs > 0) {
    up = "up " + HumanMinutes(*secs);
    const int64_t whole = base::SafeInt(*secs);
    booted = "booted " + FormatTime(LocalTime(base::UnixSeconds(now) - whole), "ddd D MMM HH:mm");
  }
  std::string battery;
  // The presence flag must read as "on", which a true value does in the tests; otherwise there is
  // no battery line.
  if (str(r, "battery.present") == "on")
    battery = line({{"battery", f0(r, "battery.percent", "%")}});
  // Battery comes last, so when the SYSTEM page reaches DeepPage's ten-line cap, the battery line
  // is the one cut.
  return compact({
      str(r, "sys.os_name"),
      line({{"", str(r, "sys.os_ver")}, {"build", str(r, "sys.os_build")}}),
      board.first,
      board.second,
      line({{"bios", str(r, "bios.ver")}, {"", str(r, "bios.date")}}),
      model,
      line({{"host", base::UpperText(str(r, "sys.host"))}, {"user", str(r, "sys.user")}}),
      up,
      booted,
      battery,
  });
}

std::pair<std::string, std::string> DeepPage(const Resolver& r, base::WallTime now) {
  const int64_t secs = base::UnixSeconds(now);
  // The page changes every 6 s and the five pages repeat every 30 s: 0–5 s is CPU, 6–11 s GPU,
  // 24–29 s SYSTEM, and 30 s is CPU again. Adding 5 before the last modulo keeps the index in 0..4
  // for times before the epoch, where % can be negative: −7 s gives −1 % 5 = −1, then (−1 + 5) % 5
  // = 4.
  const size_t idx = size_t(((secs / 6) % 5 + 5) % 5);
  std::string strip;
  // Five marks with '|' at the current page, e.g. ".|..." on the second page.
  for (size_t i = 0; i < 5; ++i) strip += i == idx ? '|' : '.';
  // The header, such as "CPU   1/5  |....", is the first line on every page.
  std::vector<std::string> lines = {std::string(kPages[idx].title) + "   " +
                                    std::to_string(idx + 1) + "/5  " + strip};
  std::vector<std::string> body;
  // The cases follow the order of kPages.
  switch (idx) {
    case 0:
      body = cpuLines(r);
      break;
    case 1:
      body = gpuLines(r);
      break;
    case 2:
      body = memLines(r);
      break;
    case 3:
      body = diskLines(r);
      break;
    default:
      body = sysLines(r, now);
      break;
  }
  lines.insert(lines.end(), body.begin(), body.end());
  std::string out;
  // At most ten lines are kept, the header included. Each is clipped to 28 code points, not bytes,
  // and the lines are joined without a trailing newline; 29 'b's become 26 'b's and "..".
  for (size_t i = 0; i < lines.size() && i < 10; ++i) {
    std::string l = lines[i];
    l = base::ClipRunes(l, 28);
    if (i) out += '\n';
    out += l;
  }
  // The colour comes from the same entry as the title.
  return {out, kPages[idx].color};
}

// The five values that the hardware plug-in's data takes over; deepBatch leaves them out while
// that data is fresh.
bool pluginKey(std::string_view key) {
  return key == "cpu.core_temp" || key == "cpu.tjmax" || key == "cpu.power" || key == "disk.temp" ||
         key == "board.temp";
}

Batch deepBatch(const DeepSample& s, bool fresh) {
  Batch b;
  for (const auto& [k, v] : s.Num) {
    // NaN and negative numbers are not written at all.
    if (std::isnan(v) || v < 0) continue;
    if (fresh && pluginKey(k)) continue;
    // Rounded to a tenth: 0.25 gives 0.3, 0.24 gives 0.2 and 61.26 gives 61.3.
    b[k] = round1(v);
  }
  // Texts pass unfiltered, empty ones included; only the static strings are screened for
  // emptiness.
  for (const auto& [k, v] : s.Text) b[k] = v;
  return b;
}

std::function<void()> DeepTicks(Store& store, base::Clock& clock,
                                std::unique_ptr<DeepCollector> collector) {
  // Labels are set before any value is written. On other platforms the three OS keys are described
  // again afterwards, and the tests see "Operating system" in place of the Windows wording.
  describeKeys(store, kDeepKeys);
  if (base::PlatformOS() != "windows") describeKeys(store, kOtherOSKeys);
  if (!collector) collector = NewDeepCollector();
  Batch statics;
  // Empty statics are not published, so an unreadable string leaves its key unset instead of
  // holding "".
  for (const auto& [k, v] : collector->Static()) {
    if (!v.empty()) statics[k] = v;
  }
  if (!statics.empty()) store.SetMany("deep", statics);
  // Shared by every copy of the tick: the collector and the thermal carousel. Its destructor
  // closes the collector once the last copy of the tick is destroyed.
  struct state {
    std::unique_ptr<DeepCollector> c;
    thermals therm;
    ~state() { c->Close(); }
  };
  // Held by shared_ptr because std::function must be copyable while the collector is a unique_ptr.
  // The store and the clock are captured by reference and must outlive the tick.
  auto st = std::make_shared<state>();
  st->c = std::move(collector);
  return [&store, &clock, st] {
    // The sample is stored under "deep" before the carousel and the page are built, because both
    // read the store and so see this tick's values.
    const DeepSample s = st->c->Sample();
    const base::WallTime now = clock.Now();
    // hwmonFresh judges from the store whether the plug-in's values are current at now; if they
    // are, deepBatch withholds the plug-in keys.
    store.SetMany("deep", deepBatch(s, hwmonFresh(store, now)));
    Batch screen = st->therm.update(store, s.Zones, now);
    // The store itself is the resolver, so diskLines finds drives through its key listing.
    auto [page, color] = DeepPage(store, now);
    screen["deep.page"] = page;
    screen["deep.color"] = color;
    // The carousel's keys and the page text and colour are published together under "deepscreen".
    store.SetMany("deepscreen", screen);
  };
}

}  // namespace vantorel::data
