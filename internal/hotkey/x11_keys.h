// The same virtual-key codes seen from X11: keysyms both ways, and the modifier bits as X11
// modifier masks. Pure tables: no display connection needed.
#pragma once

#include <cstdint>

namespace vantorel::hotkey {

// The virtual-key code of a keysym; 0 when the key has none.
int64_t VKFromKeysym(uint64_t keysym);
// The keysym to grab or send for a virtual-key code; 0 (no symbol) when there is none.
uint64_t KeysymFromVK(int64_t vk);
// Ctrl, Alt, Shift and Win as ControlMask, Mod1Mask, ShiftMask and Mod4Mask.
unsigned int X11Mods(int64_t mods);

}  // namespace vantorel::hotkey
