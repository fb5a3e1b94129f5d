/*
 * Names Windows virtual-key codes and builds shortcut texts. KeyName tries its rules in order:
 * number ranges first (F keys, digits and letters, numpad digits), then the table of named codes,
 * then "Key<n>" for anything else. Label joins the set modifier names in a fixed order, ahead of
 * the key's name.
 */
#include "hotkey/keys.h"

#include <fmt/core.h>

#include <iterator>
#include <utility>

namespace vantorel::hotkey {
namespace {

// Searched linearly. The codes are distinct and none lies in the ranges KeyName handles first, so
// the order of entries does not matter.
constexpr std::pair<int, const char*> kNames[] = {
    {8, "Backspace"},
    {9, "Tab"},
    {13, "Enter"},
    {19, "Pause"},
    {20, "CapsLock"},
    {27, "Esc"},
    {32, "Space"},
    {33, "PageUp"},
    {34, "PageDown"},
    {35, "End"},
    {36, "Home"},
    {37, "Left"},
    {38, "Up"},
    {39, "Right"},
    {40, "Down"},
    {44, "PrintScreen"},
    {45, "Insert"},
    {46, "Delete"},
    {145, "ScrollLock"},
    {144, "NumLock"},
    {173, "VolumeMute"},
    {174, "VolumeDown"},
    {175, "VolumeUp"},
    {176, "NextTrack"},
    {177, "PrevTrack"},
    {178, "StopMedia"},
    {179, "PlayPause"},
    {16, "Shift"},
    {17, "Ctrl"},
    {18, "Alt"},
    {160, "LShift"},
    {161, "RShift"},
    {162, "LCtrl"},
    {163, "RCtrl"},
    {164, "LAlt"},
    {165, "RAlt"},
    {91, "LWin"},
    {92, "RWin"},
    {93, "Menu"},
    {95, "Sleep"},
    {166, "BrowserBack"},
    {167, "BrowserForward"},
    {168, "BrowserRefresh"},
    {169, "BrowserStop"},
    {170, "BrowserSearch"},
    {171, "BrowserFavorites"},
    {172, "BrowserHome"},
    {180, "LaunchMail"},
    {181, "LaunchMedia"},
    {182, "LaunchApp1"},
    {183, "LaunchApp2"},
    {3, "Break"},
    {12, "Clear"},
    {106, "Num*"},
    {107, "Num+"},
    {109, "Num-"},
    {110, "Num."},
    {111, "Num/"},
    {186, ";"},
    {187, "="},
    {188, ","},
    {189, "-"},
    {190, "."},
    {191, "/"},
    {192, "`"},
    {219, "["},
    {220, "\\"},
    {221, "]"},
    {222, "'"},
};
// Adding or removing an entry means updating this count.
static_assert(std::size(kNames) == 69);

}  // namespace

std::string KeyName(int64_t vk) {
  // 120 − 111 = 9, so code 120 is "F9".
  if (vk >= 112 && vk <= 135) return fmt::format("F{}", vk - 111);
  // Digit and letter codes equal their ASCII characters: 65 is "A".
  if ((vk >= 48 && vk <= 57) || (vk >= 65 && vk <= 90)) return std::string(1, char(vk));
  if (vk >= 96 && vk <= 105) return fmt::format("Num{}", vk - 96);
  for (const auto& [code, name] : kNames) {
    if (code == vk) return name;
  }
  // Negative codes also end here: −5 becomes "Key-5".
  return fmt::format("Key{}", vk);
}

std::string Label(Combo c) {
  std::string out;
  // Puts a '+' between parts, never before the first.
  auto add = [&](const char* part) {
    if (!out.empty()) out += '+';
    out += part;
  };
  // Only the four known bits are read. Any higher bits are ignored.
  if (c.mods & kModCtrl) add("Ctrl");
  if (c.mods & kModAlt) add("Alt");
  if (c.mods & kModShift) add("Shift");
  if (c.mods & kModWin) add("Win");
  // The key comes last, even when it is itself a modifier code.
  add(KeyName(c.vk).c_str());
  return out;
}

bool IsModifier(int64_t vk) {
  // 16 to 18 are the generic Shift, Ctrl and Alt. 91 and 92 are the Windows keys. 160 to 165 are
  // the left and right forms of the first three.
  return (vk >= 16 && vk <= 18) || vk == 91 || vk == 92 || (vk >= 160 && vk <= 165);
}

}  // namespace vantorel::hotkey
