#include "input_linux.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "test_support.h"
#include "testutil/temp_dir.h"
#include "testutil/eventually.h"

namespace vantorel::probe {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::Captured;

std::string ev(uint16_t type, uint16_t code, int32_t value) {
  input_event e{};
  e.type = type;
  e.code = code;
  e.value = value;
  return std::string(reinterpret_cast<const char*>(&e), sizeof e);
}
std::string syn() { return ev(EV_SYN, SYN_REPORT, 0); }

TEST(EvdevKeys, Codes) {
  struct Case {
    uint16_t code;
    int64_t vk;
  } cases[] = {{KEY_A, 'A'},        {KEY_Z, 'Z'},         {KEY_1, '1'},        {KEY_0, '0'},
               {KEY_F1, 112},       {KEY_F10, 121},       {KEY_F11, 122},      {KEY_F12, 123},
               {KEY_F13, 124},      {KEY_F24, 135},       {KEY_LEFTCTRL, 162}, {KEY_RIGHTMETA, 92},
               {KEY_VOLUMEUP, 175}, {KEY_PLAYPAUSE, 179}, {KEY_KP0, 96},       {KEY_MINUS, 189},
               {KEY_MACRO1, 0}};
  for (const auto& c : cases) EXPECT_EQ(vkFromEvdev(c.code), c.vk) << c.code;
}

TEST(EvdevDecoder, SplitsRecordsAnywhere) {
  std::string stream = ev(EV_MSC, MSC_SCAN, 0x70042) + ev(EV_KEY, KEY_F9, 1) + syn() +
                       ev(EV_KEY, KEY_F9, 0) + syn() + ev(EV_REL, REL_WHEEL, 1) + syn() +
                       ev(EV_REL, REL_X, 3) + ev(EV_REL, REL_Y, -2) + ev(EV_REL, REL_X, 1) + syn() +
                       ev(EV_KEY, BTN_LEFT, 1) + syn() + ev(EV_KEY, BTN_LEFT, 0) + syn() +
                       ev(EV_REL, REL_HWHEEL, -1) + syn();
  // Every split point gives the same records.
  for (size_t cut : {size_t(0), size_t(1), size_t(23), size_t(24), size_t(100), stream.size()}) {
    std::vector<std::string> got;
    EvdevDecoder d;
    d.onKey = [&](const RawKey& k) {
      got.push_back(fmt::format("key {} {} {:x}", k.up ? "up" : "down", k.vk, k.scan));
    };
    d.onMouse = [&](const RawMouse& m) {
      got.push_back(fmt::format("mouse {:x} {} {},{}", m.buttons, m.wheel, m.dx, m.dy));
    };
    d.Feed(std::string_view(stream).substr(0, cut));
    d.Feed(std::string_view(stream).substr(cut));
    EXPECT_THAT(
        got, ElementsAre("key down 120 70042", "key up 120 43", "mouse 400 120 0,0",
                         "mouse 0 0 4,-2", "mouse 1 0 0,0", "mouse 2 0 0,0", "mouse 800 -120 0,0"))
        << cut;
  }
}

TEST(TopUsage, ReportDescriptors) {
  using namespace std::string_literals;
  uint32_t page = 0, usage = 0;
  // Consumer control: Usage Page (Consumer), Usage (Consumer Control), Collection ...
  topUsage("\x05\x0C\x09\x01\xA1\x01\x85\x03\x19\x00\x2A\x3C\x02\xC0"s, page, usage);
  EXPECT_EQ(page, 0x0Cu);
  EXPECT_EQ(usage, 0x01u);
  // Vendor page with a two-byte usage page item.
  topUsage("\x06\x00\xFF\x09\x01\xA1\x01\xC0"s, page, usage);
  EXPECT_EQ(page, 0xFF00u);
  EXPECT_EQ(usage, 0x01u);
  // A cut descriptor names nothing beyond what it holds.
  topUsage("\x05"s, page, usage);
  EXPECT_EQ(page, 0u);
  EXPECT_EQ(usage, 0u);
}

struct Pipe {
  int fds[2] = {-1, -1};
  explicit Pipe(int flags = 0) { EXPECT_EQ(::pipe2(fds, O_CLOEXEC | flags), 0); }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void write(std::string_view s) {
    ASSERT_EQ(::write(fds[1], s.data(), s.size()), ssize_t(s.size()));
  }
  void closeWriter() {
    ::close(fds[1]);
    fds[1] = -1;
  }
};

TEST(Readers, EvdevStreamThroughAPipe) {
  Captured c;
  rawDevice pad{
      "VID_303A&PID_8001 Vantorel (/dev/input/event5)", false, 0, 0, kPadVendor, 0x8001, 1, ""};
  describe(pad);
  Pipe pipe;
  int stop_fd = ::eventfd(0, EFD_CLOEXEC);
  std::jthread reader([&] { readEvdev(c.p, pipe.fds[0], stop_fd, pad); });
  // Ctrl+Alt+Shift+F9 as a keyboard report sends it, in pieces.
  std::string stream = ev(EV_KEY, KEY_LEFTCTRL, 1) + ev(EV_KEY, KEY_LEFTALT, 1) +
                       ev(EV_KEY, KEY_LEFTSHIFT, 1) + ev(EV_KEY, KEY_F9, 1) + syn() +
                       ev(EV_KEY, KEY_F9, 0) + syn() + ev(EV_REL, REL_WHEEL, -1) + syn();
  pipe.write(stream.substr(0, 30));
  pipe.write(stream.substr(30));
  pipe.closeWriter();
  reader.join();
  ::close(stop_fd);
  EXPECT_THAT(c.inputs(), ElementsAre(PadInput{"", true}, PadInput{"", true}, PadInput{"", true},
                                      PadInput{"", true}, PadInput{"mouse WHEEL down", true}));
  EXPECT_EQ(c.p.counter("keyboard"), 4);
  EXPECT_EQ(c.p.counter("key:keyboard F9"), 1);
  EXPECT_EQ(c.p.counter("key:keyboard LCtrl"), 1);
  std::string got = c.text();
  EXPECT_THAT(got, HasSubstr("RAW    [PAD] keyboard down F9           vk=0x78 scan=0x43\n"));
  EXPECT_THAT(got, HasSubstr("RAW    [PAD] keyboard up   F9           vk=0x78 scan=0x43\n"));
  EXPECT_THAT(got, HasSubstr("RAW    [PAD] mouse WHEEL -120 (scroll down)\n"));
}

TEST(Readers, HidReportsThroughAPacketPipe) {
  Captured c;
  rawDevice pad{
      "VID_303A&PID_8001 Vantorel (/dev/hidraw3)", false, 0x0C, 0x01, kPadVendor, 0x8001, 2, ""};
  describe(pad);
  // A packet pipe keeps each write apart, as a hidraw node hands out one report per read.
  Pipe pipe(O_DIRECT);
  int stop_fd = ::eventfd(0, EFD_CLOEXEC);
  pipe.write(std::string("\x01\xE9\x00", 3));
  pipe.write(std::string("\x01\x00\x00", 3));
  pipe.write(std::string("\x01\xCD\x00", 3));
  pipe.closeWriter();
  readHidraw(c.p, pipe.fds[0], stop_fd, pad);
  ::close(stop_fd);
  EXPECT_THAT(c.inputs(), ElementsAre(PadInput{"media / consumer keys Volume Up", true},
                                      PadInput{"media / consumer keys Play/Pause", true}));
  EXPECT_EQ(c.p.counter("media"), 2);
  EXPECT_EQ(c.p.counter("media:media Play/Pause"), 1);
  std::string got = c.text();
  EXPECT_THAT(got, HasSubstr("[PAD] media / consumer keys report: 01 00 00  -> released\n"));
}

TEST(Readers, StopEndsAWaitingReader) {
  Captured c;
  rawDevice pad{"pad", false, 0, 0, kPadVendor, 0, 1, ""};
  describe(pad);
  Pipe pipe;
  int stop_fd = ::eventfd(0, EFD_CLOEXEC);
  std::jthread reader([&] { readEvdev(c.p, pipe.fds[0], stop_fd, pad); });
  uint64_t one = 1;
  ASSERT_EQ(::write(stop_fd, &one, sizeof one), ssize_t(sizeof one));
  reader.join();
  ::close(stop_fd);
}

TEST(InputWatch, WithoutDevicesOrDisplayRunsUntilStopped) {
  testutil::TempDir tmp;
  base::FakeClock clock;
  base::CancelSource stop;
  Probe p(clock, stop.Ctx(), nullptr);
  ASSERT_TRUE(p.openLog(tmp.File("log.txt")));
  std::jthread writer([&] { p.writeLog(); });
  auto log = [&] {
    std::ifstream f(tmp.File("log.txt"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  auto logHas = [&](const std::string& s) {
    return testutil::Eventually([&] { return log().find(s) != std::string::npos; });
  };
  InputOptions opt;
  opt.devInput = tmp.File("input");
  opt.dev = tmp.path();
  opt.display = ":4242";  // nothing listens there
  ASSERT_EQ(::mkdir(opt.devInput.c_str(), 0755), 0);
  std::ofstream(opt.devInput + "/event0") << "not a device";
  std::jthread watch([&] { runInput(p, opt); });
  ASSERT_TRUE(logHas("PROBE  watching keys, USB input from the pad, and the display."));
  // A device node appearing is a device change.
  std::ofstream(opt.devInput + "/event1") << "";
  EXPECT_TRUE(logHas("SCREEN a device was added, removed or reset (USB or display)\r\n"));
  stop.Cancel();
  watch.join();
  p.closeLog();
  writer.join();
  std::string got = log();
  EXPECT_THAT(got, HasSubstr("DEVICE no input device from the Vantorel pad (USB vendor 303A) "
                             "found: is it plugged in?\r\n"));
  EXPECT_THAT(got, HasSubstr("PROBE  can't watch the keyboard: can't open the X display\r\n"));
}

}  // namespace
}  // namespace vantorel::probe
