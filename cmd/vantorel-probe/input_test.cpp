/*
 * Table tests for the input-decoding helpers: usage-page naming, consumer and system usage names,
 * report guesses, device naming and the pad flag, and the raw HID, mouse, keyboard and key-event
 * records. The record tests drive a Captured probe and check three outputs together: the inputs
 * queued for the knob test, the probe's counters and the captured console text. Together they pin
 * down which events count as coming from the pad and which are only logged or dropped.
 */
#include "input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.h"
#include "testutil/temp_dir.h"

namespace vantorel::probe {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::Captured;

// Page 0x0C names usages 0x01 and 0x99 alike, and both 0xFF00 and 0xFFAB are vendor-defined
// whatever the usage. Page 0x01 names only some usages: 0x05 on it falls to "other", as does usage
// 0x02 on page 0x0D.
TEST(UsageKind, Table) {
  struct Case {
    uint32_t page, usage;
    const char* want;
  } cases[] = {
      {0x01, 0x06, "keyboard"},
      {0x01, 0x02, "mouse"},
      {0x01, 0x80, "system control: power, sleep, display switching"},
      {0x0C, 0x01, "media / consumer keys"},
      {0x0C, 0x99, "media / consumer keys"},
      {0xFF00, 0x01, "vendor-defined"},
      {0xFFAB, 0, "vendor-defined"},
      {0x01, 0x05, "other"},
      {0x0D, 0x02, "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(usageKind(c.page, c.usage), c.want) << c.page;
}

// An unknown usage (0x999 for consumer, 0x84 for system) names as an empty string rather than a
// placeholder.
TEST(NameTables, ConsumerAndSystem) {
  EXPECT_EQ(consumerName(0xE9), "Volume Up");
  EXPECT_EQ(consumerName(0xCD), "Play/Pause");
  EXPECT_EQ(consumerName(0x238), "Horizontal Scroll");
  EXPECT_EQ(consumerName(0x999), "");
  EXPECT_EQ(systemName(0x82), "Sleep");
  EXPECT_EQ(systemName(0xB3), "Display Both (switches the PC's displays: the screen can go black)");
  EXPECT_EQ(systemName(0xB6), "Display Swap (switches the PC's displays: the screen can go black)");
  EXPECT_EQ(systemName(0x84), "");
}

// Only consumer-page and system-control reports get a guess; the keyboard-page and vendor-defined
// rows return empty even with the same bytes. A three-byte report names the usage after its
// leading byte (01 E9 00 matches consumerName(0xE9)). A zero usage or an empty report reads as
// released, and an unnamed usage gives no line at all. For system control, 02 B3 gives what
// systemName(0xB3) returns, so a two-byte system report is read from its second byte, unlike a
// two-byte consumer report.
TEST(GuessReport, Table) {
  using namespace std::string_literals;
  struct Case {
    uint32_t page, usage;
    std::string bytes;
    std::string want;
  } cases[] = {
      {0x0C, 0x01, "\x01\xE9\x00"s, "  -> maybe Volume Up"},
      {0x0C, 0x01, "\x01\x00\x00"s, "  -> released"},
      {0x0C, 0x01, "\xE9\x00"s, "  -> maybe Volume Up"},  // two bytes: from byte 0
      {0x0C, 0x01, "\x83\x01"s, "  -> maybe Media Player"},
      {0x0C, 0x01, "\x00"s, "  -> released"},
      {0x0C, 0x01, ""s, "  -> released"},
      {0x0C, 0x01, "\x01\x99\x09"s, ""},
      {0x01, 0x80, "\x02\xB3"s,
       "  -> maybe Display Both (switches the PC's displays: the screen can go black)"},
      {0x01, 0x80, "\x03\x82\x00"s, "  -> maybe Sleep"},
      {0x01, 0x80, "\x82"s, "  -> maybe Sleep"},
      {0x01, 0x06, "\x01\xE9\x00"s, ""},
      {0xFF00, 0x01, "\x05\x01\x02\x03"s, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(guessReport(c.page, c.usage, c.bytes), c.want);
}

// shortName keeps the segment after the first '#' up to the next one, with its case as written.
// Any other non-empty name is returned unchanged.
TEST(DeviceNames, ShortAndDescribed) {
  EXPECT_EQ(shortName(""), "unnamed");
  EXPECT_EQ(shortName("plain name"), "plain name");
  EXPECT_EQ(shortName(R"(\\?\HID#vid_303a&PID_8001&MI_02#7&1#{4d1e55b2})"),
            "vid_303a&PID_8001&MI_02");
  // The vendor field is 0 here, yet pad is set, which leaves the path's VID_303A as what marks it.
  // The shown text joins the page/usage description with the path's middle up to the brace part.
  rawDevice d{R"(\\?\HID#VID_303A&PID_8001#7&1#{884b96c3})", false, 0x0C, 0x01, 0, 0, 2, ""};
  describe(d);
  EXPECT_TRUE(d.pad);
  EXPECT_EQ(d.deviceText,
            "HID usage page 0x0C usage 0x01 (media / consumer keys)  VID_303A&PID_8001#7&1");
  // Vendor 0x046D is not the pad. The seventh initializer 1 makes the kind text "keyboard"
  // although page and usage are 0, and originText names the device in parentheses.
  rawDevice k{"VID_046D&PID_C31C Logitech", false, 0, 0, 0x046D, 0, 1, ""};
  describe(k);
  EXPECT_FALSE(k.pad);
  EXPECT_EQ(k.deviceText, "keyboard  VID_046D&PID_C31C Logitech");
  EXPECT_EQ(originText(k), "other device (VID_046D&PID_C31C Logitech)");
  // With vendor kPadVendor the pad flag is set even for a plain name; the seventh initializer 0
  // gives "mouse", and originText becomes just the [PAD] marker.
  rawDevice m{"usb mouse", false, 0, 0, kPadVendor, 0, 0, ""};
  describe(m);
  EXPECT_TRUE(m.pad);
  EXPECT_EQ(m.deviceText, "mouse  usb mouse");
  EXPECT_EQ(originText(m), "[PAD]");
}

// Lines of a probe whose console is a memory stream.
TEST(RawRecords, ConsumerReportsFromThePad) {
  // The released report (01 00 00) is logged but queues no input and is not counted, so "media"
  // stays at 1. A system-control report counts under "hid". The third device is not the pad: its
  // report is logged with its origin but neither queued nor counted.
  Captured c;
  rawDevice d{"VID_303A&PID_8001 pad (/dev/hidraw2)", false, 0x0C, 0x01, kPadVendor, 0x8001, 2, ""};
  describe(d);
  rawHid(c.p, d, std::string("\x01\xE9\x00", 3));
  rawHid(c.p, d, std::string("\x01\x00\x00", 3));
  rawDevice sys{"VID_303A sys", false, 0x01, 0x80, kPadVendor, 0, 2, ""};
  describe(sys);
  rawHid(c.p, sys, std::string("\x02\xB3", 2));
  rawDevice other{"VID_046D&PID_C52B receiver", false, 0x0C, 0x01, 0x046D, 0, 2, ""};
  describe(other);
  rawHid(c.p, other, std::string("\x01\xE9\x00", 3));
  EXPECT_THAT(c.inputs(),
              ElementsAre(PadInput{"media / consumer keys Volume Up", true},
                          PadInput{"system control: power, sleep, display switching Display Both "
                                   "(switches the PC's displays: the screen can go black)",
                                   true}));
  EXPECT_EQ(c.p.counter("media"), 1);
  EXPECT_EQ(c.p.counter("media:media Volume Up"), 1);
  EXPECT_EQ(c.p.counter("hid"), 1);
  std::string got = c.text();
  EXPECT_THAT(
      got, HasSubstr("RAW    [PAD] media / consumer keys report: 01 E9 00  -> maybe Volume Up\n"));
  EXPECT_THAT(got, HasSubstr("RAW    [PAD] media / consumer keys report: 01 00 00  -> released\n"));
  EXPECT_THAT(got, HasSubstr("RAW    other device (VID_046D&PID_C52B receiver) media / consumer "
                             "keys report: 01 E9 00  -> maybe Volume Up\n"));
}

TEST(RawRecords, MouseAndKeyboardFromThePadOnly) {
  // The other device's move and key produce nothing, not even a RAW line. Of the three key
  // records, only the pad's key-down queues an input (with an empty label) and counts once; the
  // key-up is logged but not counted.
  Captured c;
  rawDevice pad{"VID_303A&PID_8001 pad", false, 0, 0, kPadVendor, 0, 0, ""};
  describe(pad);
  rawDevice other{"VID_046D mouse", false, 0, 0, 0x046D, 0, 0, ""};
  describe(other);
  rawMouse(c.p, pad, RawMouse{0x0400, 120, 0, 0});
  rawMouse(c.p, pad, RawMouse{0x0400, -120, 0, 0});
  rawMouse(c.p, pad, RawMouse{0x0800, 120, 0, 0});
  rawMouse(c.p, pad, RawMouse{0x0001, 0, 0, 0});
  rawMouse(c.p, pad, RawMouse{0, 0, 3, -2});
  rawMouse(c.p, other, RawMouse{0, 0, 3, -2});
  rawKeyboard(c.p, pad, RawKey{false, 120, 0x43});
  rawKeyboard(c.p, pad, RawKey{true, 120, 0x43});
  rawKeyboard(c.p, other, RawKey{false, 65, 0x1E});
  EXPECT_THAT(
      c.inputs(),
      ElementsAre(PadInput{"mouse WHEEL up", true}, PadInput{"mouse WHEEL down", true},
                  PadInput{"mouse HORIZONTAL up", true}, PadInput{"mouse buttons down", true},
                  PadInput{"mouse move down", true}, PadInput{"", true}));
  EXPECT_EQ(c.p.counter("mouse"), 5);
  EXPECT_EQ(c.p.counter("keyboard"), 1);
  EXPECT_EQ(c.p.counter("key:keyboard F9"), 1);
  std::string got = c.text();
  EXPECT_THAT(got, HasSubstr("RAW    [PAD] mouse WHEEL +120 (scroll up)\n"));
  EXPECT_THAT(got, HasSubstr("RAW    [PAD] mouse WHEEL -120 (scroll down)\n"));
  EXPECT_THAT(got, HasSubstr("RAW    [PAD] mouse HORIZONTAL WHEEL +120\n"));
  EXPECT_THAT(got, HasSubstr("RAW    [PAD] mouse buttons 0x0001\n"));
  EXPECT_THAT(got, HasSubstr("RAW    [PAD] mouse move 3,-2\n"));
  EXPECT_THAT(got, HasSubstr("RAW    [PAD] keyboard down F9           vk=0x78 scan=0x43\n"));
  EXPECT_THAT(got, HasSubstr("RAW    [PAD] keyboard up   F9           vk=0x78 scan=0x43\n"));
  EXPECT_THAT(got, ::testing::Not(HasSubstr("other device")));
}

TEST(KeyEvents, LinesInputsAndOtherKeyboards) {
  // The fourth field carries modifiers (7 prints Ctrl+Alt+Shift, 1 Ctrl, 4 Shift), and the next
  // two mark injected and extended. Key-ups and a bare LCtrl return no queued line. With the last
  // field false, a letter typed bare or with only Shift becomes "a key from another keyboard" and
  // its vk and scan never reach the log. Ctrl+A, or setting the last field, lets it through.
  Captured c;
  struct Case {
    KeyEvent e;
    std::string queued;  // the line for the key-line logger
  } cases[] = {
      {{true, 120, 0x43, 7, false, false, false}, "down Ctrl+Alt+Shift+F9      vk=0x78 scan=0x43 "},
      {{false, 120, 0x43, 7, true, false, false}, ""},
      {{true, 162, 0x1D, 0, false, false, false}, ""},
      {{true, 65, 0x1E, 0, false, false, false}, ""},  // typed on another keyboard
      {{true, 65, 0x1E, 4, false, false, false}, ""},  // Shift+A too
      {{true, 65, 0x1E, 1, true, true, false},
       "down Ctrl+A                 vk=0x41 scan=0x1E injected,extended"},
      {{true, 65, 0x1E, 0, false, false, true}, "down A                      vk=0x41 scan=0x1E "},
  };
  for (const auto& k : cases) EXPECT_EQ(keyEvent(c.p, k.e), k.queued);
  EXPECT_THAT(c.inputs(), ElementsAre(PadInput{"Ctrl+Alt+Shift+F9", false},
                                      PadInput{"a key from another keyboard", false},
                                      PadInput{"a key from another keyboard", false},
                                      PadInput{"Ctrl+A", false}, PadInput{"A", false}));
  // The plain A of the last case is returned for queuing, but its vk/scan line is absent from the
  // probe's own text.
  std::string got = c.text();
  EXPECT_THAT(got, HasSubstr(fmt::format("KEY    up   {:<22} vk=0x78 scan=0x43 injected\n",
                                         "Ctrl+Alt+Shift+F9")));
  EXPECT_THAT(got, HasSubstr("KEY    down LCtrl                  vk=0xA2 scan=0x1D \n"));
  EXPECT_THAT(got, HasSubstr("KEY    a key from another keyboard\n"));
  EXPECT_THAT(got, ::testing::Not(HasSubstr("vk=0x41 scan=0x1E \n")));
}

}  // namespace
}  // namespace vantorel::probe
