/*
 * Converts between X11 keysyms and the program's virtual-key codes, and maps modifier flags to X11
 * masks. Letters, digits, function keys and keypad digits are converted by range arithmetic.
 * Everything else goes through one table that is searched linearly in both directions, so a
 * reverse lookup takes the first entry with a matching code. Unknown input yields 0 or NoSymbol.
 */
#include "hotkey/x11_keys.h"

#include <X11/X.h>
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <array>
#include <utility>

#include "hotkey/keys.h"

namespace vantorel::hotkey {
namespace {

// Keysym to code; where several keysyms share a code, the first one listed is the one to send.
constexpr std::pair<uint64_t, int> kSyms[] = {
    {XK_BackSpace, 8},
    {XK_Tab, 9},
    {XK_ISO_Left_Tab, 9},
    {XK_Return, 13},
    {XK_KP_Enter, 13},
    {XK_Pause, 19},
    {XK_Caps_Lock, 20},
    {XK_Escape, 27},
    {XK_space, 32},
    {XK_Prior, 33},
    {XK_Next, 34},
    {XK_End, 35},
    {XK_Home, 36},
    {XK_Left, 37},
    {XK_Up, 38},
    {XK_Right, 39},
    {XK_Down, 40},
    {XK_Print, 44},
    {XK_Insert, 45},
    {XK_Delete, 46},
    {XK_Scroll_Lock, 145},
    {XK_Num_Lock, 144},
    {XF86XK_AudioMute, 173},
    {XF86XK_AudioLowerVolume, 174},
    {XF86XK_AudioRaiseVolume, 175},
    {XF86XK_AudioNext, 176},
    {XF86XK_AudioPrev, 177},
    {XF86XK_AudioStop, 178},
    {XF86XK_AudioPlay, 179},
    {XF86XK_AudioPause, 179},
    {XK_Shift_L, 160},
    {XK_Shift_R, 161},
    {XK_Control_L, 162},
    {XK_Control_R, 163},
    {XK_Alt_L, 164},
    {XK_Meta_L, 164},
    {XK_Alt_R, 165},
    {XK_Meta_R, 165},
    {XK_ISO_Level3_Shift, 165},
    {XK_Super_L, 91},
    {XK_Super_R, 92},
    {XK_Menu, 93},
    {XF86XK_Sleep, 95},
    {XF86XK_Back, 166},
    {XF86XK_Forward, 167},
    {XF86XK_Refresh, 168},
    {XF86XK_Stop, 169},
    {XF86XK_Search, 170},
    {XF86XK_Favorites, 171},
    {XF86XK_HomePage, 172},
    {XF86XK_Mail, 180},
    {XF86XK_AudioMedia, 181},
    {XF86XK_MyComputer, 182},
    {XF86XK_Calculator, 183},
    {XK_Break, 3},
    {XK_Clear, 12},
    {XK_KP_Multiply, 106},
    {XK_KP_Add, 107},
    {XK_KP_Subtract, 109},
    {XK_KP_Decimal, 110},
    {XK_KP_Divide, 111},
    {XK_KP_Insert, 96},
    {XK_KP_End, 97},
    {XK_KP_Down, 98},
    {XK_KP_Next, 99},
    {XK_KP_Left, 100},
    {XK_KP_Begin, 101},
    {XK_KP_Right, 102},
    {XK_KP_Home, 103},
    {XK_KP_Up, 104},
    {XK_KP_Prior, 105},
    {XK_semicolon, 186},
    {XK_colon, 186},
    {XK_equal, 187},
    {XK_plus, 187},
    {XK_comma, 188},
    {XK_less, 188},
    {XK_minus, 189},
    {XK_underscore, 189},
    {XK_period, 190},
    {XK_greater, 190},
    {XK_slash, 191},
    {XK_question, 191},
    {XK_grave, 192},
    {XK_asciitilde, 192},
    {XK_bracketleft, 219},
    {XK_braceleft, 219},
    {XK_backslash, 220},
    {XK_bar, 220},
    {XK_bracketright, 221},
    {XK_braceright, 221},
    {XK_apostrophe, 222},
    {XK_quotedbl, 222},
};

}  // namespace

int64_t VKFromKeysym(uint64_t ks) {
  // Lower and upper case give the same code: XK_q and XK_Q both give 'A' + 16 = 'Q'.
  if (ks >= XK_a && ks <= XK_z) return int64_t(ks - XK_a) + 'A';
  if (ks >= XK_A && ks <= XK_Z) return int64_t(ks - XK_A) + 'A';
  if (ks >= XK_0 && ks <= XK_9) return int64_t(ks - XK_0) + '0';
  // Function keys are contiguous from 112: XK_F8 gives 112 + 7 = 119.
  if (ks >= XK_F1 && ks <= XK_F24) return int64_t(ks - XK_F1) + 112;
  // Keypad digits take 96 to 105. They are checked after the ranges above and before the table, so
  // XK_KP_5 gives 101, the same code as XK_KP_Begin.
  if (ks >= XK_KP_0 && ks <= XK_KP_9) return int64_t(ks - XK_KP_0) + 96;
  for (const auto& [sym, vk] : kSyms) {
    if (sym == ks) return vk;
  }
  // 0 means the key has no code; the learning path in the service skips such keys.
  return 0;
}

uint64_t KeysymFromVK(int64_t vk) {
  // The reverse of the letter rule returns the lowercase keysym, so 'Q' gives XK_q and a grab
  // matches the key whatever its shift level.
  if (vk >= 'A' && vk <= 'Z') return XK_a + uint64_t(vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + uint64_t(vk - '0');
  // 112 to 135 covers F1 to F24: 119 gives XK_F1 + 7, which is F8.
  if (vk >= 112 && vk <= 135) return XK_F1 + uint64_t(vk - 112);
  if (vk >= 96 && vk <= 105) return XK_KP_0 + uint64_t(vk - 96);
  // The side-less modifier codes stand for the left key.
  if (vk == 16) return XK_Shift_L;
  if (vk == 17) return XK_Control_L;
  if (vk == 18) return XK_Alt_L;
  // The first match in table order wins: 9 gives XK_Tab, not XK_ISO_Left_Tab; 164 gives XK_Alt_L;
  // 179 gives XF86XK_AudioPlay.
  for (const auto& [sym, code] : kSyms) {
    if (code == vk) return sym;
  }
  return NoSymbol;
}

// Bits outside the four known modifier flags are dropped.
unsigned int X11Mods(int64_t mods) {
  unsigned int m = 0;
  if (mods & kModCtrl) m |= ControlMask;
  if (mods & kModAlt) m |= Mod1Mask;
  if (mods & kModShift) m |= ShiftMask;
  if (mods & kModWin) m |= Mod4Mask;
  return m;
}

}  // namespace vantorel::hotkey
