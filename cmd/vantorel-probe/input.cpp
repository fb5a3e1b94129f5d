/*
 * Turns raw device events and keyboard hook events into probe log lines and queued inputs for the
 * knob test. describe fills in a rawDevice's pad flag and display text from its name and type.
 * rawKeyboard, rawMouse and rawHid log raw reports and, for the pad, call noteInput and bump
 * counters. keyEvent formats hook events and hides plain typed characters from other keyboards.
 * guessReport gives HID reports a hint by reading a little-endian value and looking it up in the
 * consumer and system tables.
 */
#include "input.h"

#include <cctype>

#include "base/text.h"
#include "hotkey/keys.h"

namespace vantorel::probe {
namespace {

constexpr std::pair<uint32_t, const char*> kConsumer[] = {
    {0x6F, "Brightness Up"},
    {0x70, "Brightness Down"},
    {0xB3, "Fast Forward"},
    {0xB4, "Rewind"},
    {0xB5, "Next Track"},
    {0xB6, "Previous Track"},
    {0xB7, "Stop"},
    {0xCD, "Play/Pause"},
    {0xE2, "Mute"},
    {0xE9, "Volume Up"},
    {0xEA, "Volume Down"},
    {0x183, "Media Player"},
    {0x18A, "Mail"},
    {0x192, "Calculator"},
    {0x194, "File Explorer"},
    {0x221, "Search"},
    {0x223, "Browser Home"},
    {0x224, "Browser Back"},
    {0x225, "Browser Forward"},
    {0x227, "Browser Refresh"},
    {0x22A, "Bookmarks"},
    {0x238, "Horizontal Scroll"},
};

constexpr std::pair<uint32_t, const char*> kSystem[] = {
    {0x81, "Power Down"},
    {0x82, "Sleep"},
    {0x83, "Wake Up"},
    {0xB0, "Display Invert"},
    {0xB1, "Display Internal"},
    {0xB2, "Display External"},
    {0xB3, "Display Both"},
    {0xB4, "Display Dual"},
    {0xB5, "Display Toggle Internal/External"},
    {0xB6, "Display Swap"},
};

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string hexBytes(std::string_view b) {
  std::string out;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i > 0) out += ' ';
    out += fmt::format("{:02X}", static_cast<unsigned char>(b[i]));
  }
  return out;
}

// Removes a hint prefix so only the guessed name is left. The longer prefix is tried first, since
// the shorter one is its start.
std::string_view stripHint(std::string_view hint) {
  for (std::string_view lead : {"  -> maybe ", "  -> "}) {
    if (hint.starts_with(lead)) return hint.substr(lead.size());
  }
  return hint;
}

// Keys whose names would spell out what someone types.
bool characterKey(int64_t vk) {
  return vk == 32 || (vk >= 48 && vk <= 57) || (vk >= 65 && vk <= 90) || (vk >= 96 && vk <= 111) ||
         (vk >= 186 && vk <= 192) || (vk >= 219 && vk <= 222);
}

}  // namespace

std::string usageKind(uint32_t page, uint32_t usage) {
  if (page == 0x01 && usage == 0x06) return "keyboard";
  if (page == 0x01 && usage == 0x02) return "mouse";
  if (page == 0x01 && usage == 0x80) return "system control: power, sleep, display switching";
  if (page == 0x0C) return "media / consumer keys";
  if (page >= 0xFF00) return "vendor-defined";
  return "other";
}

std::string consumerName(uint32_t usage) {
  for (const auto& [u, name] : kConsumer) {
    if (u == usage) return name;
  }
  return "";
}

std::string systemName(uint32_t code) {
  for (const auto& [c, name] : kSystem) {
    if (c != code) continue;
    std::string out = name;
    if (code >= 0xB0) out += " (switches the PC's displays: the screen can go black)";
    return out;
  }
  return "";
}

std::string guessReport(uint32_t page, uint32_t usage, std::string_view b) {
  auto byte = [&](size_t i) { return uint32_t(static_cast<unsigned char>(b[i])); };
  uint32_t v = 0;
  // With three or more bytes the value comes from bytes 1 and 2, skipping byte 0; with two bytes
  // it comes from bytes 0 and 1, low byte first. For example, {0x01, 0xE9, 0x00} gives 0xE9, which
  // is "Volume Up" in the consumer table.
  if (b.size() >= 3) {
    v = byte(1) | (byte(2) << 8);
  } else if (b.size() == 2) {
    v = byte(0) | (byte(1) << 8);
  } else if (b.size() == 1) {
    v = byte(0);
  }
  if (v == 0) return "  -> released";
  if (page == 0x0C) {
    if (std::string n = consumerName(v); !n.empty()) return "  -> maybe " + n;
  }
  // System reports are scanned byte by byte, and the first byte that names a system control wins.
  if (page == 0x01 && usage == 0x80) {
    for (size_t i = 0; i < b.size(); ++i) {
      if (std::string n = systemName(byte(i)); !n.empty()) return "  -> maybe " + n;
    }
  }
  return "";
}

std::string shortName(std::string_view name) {
  if (name.empty()) return "unnamed";
  // Searches for "VID_" without regard to case. The result runs from there up to the first '#', or
  // to the end when there is none.
  size_t at = upper(name).find("VID_");
  if (at == std::string::npos) return std::string(name);
  std::string_view rest = name.substr(at);
  return std::string(rest.substr(0, rest.find('#')));
}

void describe(rawDevice& d) {
  std::string up = upper(d.name);
  // The pad is recognised either by the vendor ID in the device name or by the numeric vendor
  // field.
  d.pad = up.find("VID_303A") != std::string::npos || d.vid == kPadVendor;
  std::string type;
  switch (d.typ) {
    case 0:
      type = "mouse";
      break;
    case 1:
      type = "keyboard";
      break;
    case 2:
      type = fmt::format("HID usage page 0x{:02X} usage 0x{:02X} ({})", d.page, d.use,
                         usageKind(d.page, d.use));
      break;
  }
  std::string_view name = d.name;
  if (size_t at = up.find("VID_"); at != std::string::npos) {
    name = name.substr(at);
    // Cuts at "#{" here, unlike shortName, which cuts at the first '#'.
    name = name.substr(0, name.find("#{"));
  }
  d.deviceText = fmt::format("{}  {}", type, name);
}

std::string originText(const rawDevice& d) {
  return d.pad ? "[PAD]" : "other device (" + shortName(d.name) + ")";
}

void rawKeyboard(Probe& p, const rawDevice& d, const RawKey& k) {
  if (!d.pad) return;
  std::string name = hotkey::KeyName(k.vk);
  p.logf("RAW", "{} keyboard {} {:<12} vk=0x{:02X} scan=0x{:02X}", originText(d),
         k.up ? "up  " : "down", name, k.vk, k.scan);
  if (k.up) return;
  // The keyboard watch supplies the label; this only confirms the pad sent a key.
  p.noteInput("", true);
  p.count("keyboard");
  p.count("key:keyboard " + name);
}

void rawMouse(Probe& p, const rawDevice& d, const RawMouse& m) {
  if (!d.pad) return;
  std::string text;
  bool wheel = (m.buttons & 0x0C00) != 0;
  if (m.buttons & 0x0400) {
    text = fmt::format("WHEEL {:+d} (scroll {})", m.wheel, m.wheel > 0 ? "up" : "down");
  } else if (m.buttons & 0x0800) {
    text = fmt::format("HORIZONTAL WHEEL {:+d}", m.wheel);
  } else if (m.buttons != 0) {
    text = fmt::format("buttons 0x{:04X}", m.buttons);
  } else {
    text = fmt::format("move {},{}", m.dx, m.dy);
  }
  p.logf("RAW", "{} mouse {}", originText(d), text);
  p.count("mouse");
  // The first word of the log text names the input, so "WHEEL +1 (scroll up)" becomes "mouse WHEEL
  // up". Any event that is not a wheel turn upward gets " down", e.g. "mouse move down".
  std::string first = text.substr(0, text.find(' '));
  p.noteInput("mouse " + first + (wheel && m.wheel > 0 ? " up" : " down"), true);
}

void rawHid(Probe& p, const rawDevice& d, std::string_view report) {
  std::string hint = guessReport(d.page, d.use, report);
  std::string kind = usageKind(d.page, d.use);
  p.logf("RAW", "{} {} report: {}{}", originText(d), kind, hexBytes(report), hint);
  // Every report is logged, but only pad reports that are not releases become inputs. The input
  // text is the usage kind plus the guessed name, trimmed when there is no guess.
  if (!d.pad || hint == "  -> released") return;
  p.noteInput(std::string(base::TrimSpace(kind + " " + std::string(stripHint(hint)))), true);
  if (d.page == 0x0C) {
    p.count("media");
    std::string_view rest = hint;
    // 11 is the length of "  -> maybe "; a hint without that prefix is counted as it stands.
    if (rest.starts_with("  -> maybe ")) rest.remove_prefix(11);
    p.count("media:media " + std::string(rest));
  } else {
    p.count("hid");
  }
}

std::string keyEvent(Probe& p, const KeyEvent& e) {
  // A plain typed character from another keyboard says nothing about the pad and would put
  // what someone types into the log.
  if (!e.fromPad && !hotkey::IsModifier(e.vk) && characterKey(e.vk) &&
      (e.mods & (hotkey::kModCtrl | hotkey::kModAlt | hotkey::kModWin)) == 0) {
    // Only a key-down is noted and logged. This gives the knob test an input that is not from the
    // pad while keeping the key's name out of the log.
    if (e.down) {
      p.noteInput("a key from another keyboard", false);
      p.logf("KEY", "a key from another keyboard");
    }
    return "";
  }
  std::string flags;
  if (e.injected) flags = "injected";
  if (e.extended) flags += flags.empty() ? "extended" : ",extended";
  std::string name = hotkey::KeyName(e.vk);
  // With modifiers held, the name becomes a combination label, unless the key is itself a
  // modifier.
  if (e.mods != 0 && !hotkey::IsModifier(e.vk)) name = hotkey::Label({e.vk, e.mods});
  std::string line = fmt::format("{} {:<22} vk=0x{:02X} scan=0x{:02X} {}", e.down ? "down" : "up  ",
                                 name, e.vk, e.scan, flags);
  // Non-modifier key-downs become labelled inputs and are returned to the caller instead of being
  // logged here; key-ups and modifiers are logged directly.
  if (e.down && !hotkey::IsModifier(e.vk)) {
    p.noteInput(name, false);
    return line;
  }
  p.logf("KEY", "{}", line);
  return "";
}

}  // namespace vantorel::probe
