/*
 * Checks KeyName's rules at the ends of each range, Label's fixed modifier order, the exact set of
 * modifier codes, and the mapping between X11 keysyms and virtual-key codes in both directions.
 */
#include <gtest/gtest.h>
// X11 headers after gtest: X.h defines macros (None, Bool) that gtest's own headers use as names.
#include <X11/X.h>
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include "hotkey/keys.h"
#include "hotkey/x11_keys.h"

namespace vantorel::hotkey {
namespace {

TEST(KeyName, RulesInOrder) {
  struct Case {
    int64_t vk;
    const char* want;
  } cases[] = {
      {112, "F1"},     {124, "F13"},  {135, "F24"},    {48, "0"},          {57, "9"},
      {65, "A"},       {90, "Z"},     {96, "Num0"},    {105, "Num9"},      {189, "-"},
      {192, "`"},      {220, "\\"},   {13, "Enter"},   {179, "PlayPause"}, {3, "Break"},
      {250, "Key250"}, {-5, "Key-5"}, {136, "Key136"}, {0, "Key0"},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyName(c.vk), c.want) << c.vk;
}

TEST(Label, ModifiersInFixedOrder) {
  // mods 7 = Ctrl | Alt | Shift, and 120 is F9.
  EXPECT_EQ(Label({120, 7}), "Ctrl+Alt+Shift+F9");
  EXPECT_EQ(Label({65, 9}), "Ctrl+Win+A");
  EXPECT_EQ(Label({96, 0}), "Num0");
  EXPECT_EQ(Label({250, 0}), "Key250");
  // 15 sets all four bits, and 119 − 111 = 8.
  EXPECT_EQ(Label({119, 15}), "Ctrl+Alt+Shift+Win+F8");
  // Unknown bits are not names.
  EXPECT_EQ(Label({65, 16}), "A");
}

TEST(IsModifier, ExactlyTheModifierCodes) {
  // Covers every code from 0 to 255, not just the named ones.
  for (int64_t vk = 0; vk < 256; ++vk) {
    bool want =
        vk == 16 || vk == 17 || vk == 18 || vk == 91 || vk == 92 || (vk >= 160 && vk <= 165);
    EXPECT_EQ(IsModifier(vk), want) << vk;
  }
}

TEST(X11Keys, KeysymsBothWays) {
  struct Case {
    uint64_t sym;
    int64_t vk;
  } cases[] = {
      {XK_a, 65},
      {XK_Z, 90},
      {XK_7, 55},
      {XK_F9, 120},
      {XK_F24, 135},
      {XK_KP_3, 99},
      {XK_Return, 13},
      {XK_Shift_L, 160},
      {XK_Control_R, 163},
      {XK_Super_L, 91},
      {XK_minus, 189},
      {XK_grave, 192},
      {XF86XK_AudioRaiseVolume, 175},
      {XF86XK_AudioPlay, 179},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VKFromKeysym(c.sym), c.vk) << std::hex << c.sym;
    // Every code that has a keysym maps back to a keysym with the same code.
    EXPECT_EQ(VKFromKeysym(KeysymFromVK(c.vk)), c.vk) << c.vk;
  }
  EXPECT_EQ(VKFromKeysym(0x12345678), 0);
  EXPECT_EQ(KeysymFromVK(250), uint64_t(NoSymbol));
  EXPECT_EQ(KeysymFromVK(17), uint64_t(XK_Control_L));
  for (int64_t vk = 0; vk < 256; ++vk) {
    // 16, 17 and 18 are left out of the round trip. 17 is shown above to map to the left control
    // keysym, not to a generic one.
    if (uint64_t ks = KeysymFromVK(vk); ks != NoSymbol && vk != 16 && vk != 17 && vk != 18) {
      EXPECT_EQ(VKFromKeysym(ks), vk) << vk;
    }
  }
}

TEST(X11Keys, Modifiers) {
  // Program bits become X masks: Ctrl to Control, Alt to Mod1, Shift to Shift, and Win (8) to
  // Mod4.
  EXPECT_EQ(X11Mods(7), unsigned(ControlMask | Mod1Mask | ShiftMask));
  EXPECT_EQ(X11Mods(8), unsigned(Mod4Mask));
  EXPECT_EQ(X11Mods(0), 0u);
}

}  // namespace
}  // namespace vantorel::hotkey
