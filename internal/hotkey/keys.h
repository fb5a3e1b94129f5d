// Names of Windows virtual-key codes and shortcut texts ("Ctrl+Alt+Shift+F9"), shared by the
// shortcut service, the settings and the probe tool.
#pragma once

#include <cstdint>
#include <string>

namespace vantorel::hotkey {

// Modifier bits of the program's own layout (settings, bindings), not the system's flags.
inline constexpr int64_t kModCtrl = 1;
inline constexpr int64_t kModAlt = 2;
inline constexpr int64_t kModShift = 4;
inline constexpr int64_t kModWin = 8;

// One shortcut: a virtual-key code and modifier bits.
struct Combo {
  int64_t vk = 0;
  int64_t mods = 0;
  bool operator==(const Combo&) const = default;
};

// The name of one virtual key; never fails ("Key250" for codes without a name).
std::string KeyName(int64_t vk);
// The modifiers in the order Ctrl, Alt, Shift, Win, then the key name, joined by "+".
std::string Label(Combo c);
// Shift, Ctrl, Alt (either side) and the Windows keys.
bool IsModifier(int64_t vk);

}  // namespace vantorel::hotkey
