#include "input_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace vantorel::probe {
namespace {

constexpr std::pair<uint16_t, int> kEvdevKeys[] = {
    {KEY_ESC, 27},
    {KEY_MINUS, 189},
    {KEY_EQUAL, 187},
    {KEY_BACKSPACE, 8},
    {KEY_TAB, 9},
    {KEY_Q, 'Q'},
    {KEY_W, 'W'},
    {KEY_E, 'E'},
    {KEY_R, 'R'},
    {KEY_T, 'T'},
    {KEY_Y, 'Y'},
    {KEY_U, 'U'},
    {KEY_I, 'I'},
    {KEY_O, 'O'},
    {KEY_P, 'P'},
    {KEY_LEFTBRACE, 219},
    {KEY_RIGHTBRACE, 221},
    {KEY_ENTER, 13},
    {KEY_LEFTCTRL, 162},
    {KEY_A, 'A'},
    {KEY_S, 'S'},
    {KEY_D, 'D'},
    {KEY_F, 'F'},
    {KEY_G, 'G'},
    {KEY_H, 'H'},
    {KEY_J, 'J'},
    {KEY_K, 'K'},
    {KEY_L, 'L'},
    {KEY_SEMICOLON, 186},
    {KEY_APOSTROPHE, 222},
    {KEY_GRAVE, 192},
    {KEY_LEFTSHIFT, 160},
    {KEY_BACKSLASH, 220},
    {KEY_Z, 'Z'},
    {KEY_X, 'X'},
    {KEY_C, 'C'},
    {KEY_V, 'V'},
    {KEY_B, 'B'},
    {KEY_N, 'N'},
    {KEY_M, 'M'},
    {KEY_COMMA, 188},
    {KEY_DOT, 190},
    {KEY_SLASH, 191},
    {KEY_RIGHTSHIFT, 161},
    {KEY_KPASTERISK, 106},
    {KEY_LEFTALT, 164},
    {KEY_SPACE, 32},
    {KEY_CAPSLOCK, 20},
    {KEY_NUMLOCK, 144},
    {KEY_SCROLLLOCK, 145},
    {KEY_KP7, 103},
    {KEY_KP8, 104},
    {KEY_KP9, 105},
    {KEY_KPMINUS, 109},
    {KEY_KP4, 100},
    {KEY_KP5, 101},
    {KEY_KP6, 102},
    {KEY_KPPLUS, 107},
    {KEY_KP1, 97},
    {KEY_KP2, 98},
    {KEY_KP3, 99},
    {KEY_KP0, 96},
    {KEY_KPDOT, 110},
    {KEY_F11, 122},
    {KEY_F12, 123},
    {KEY_KPENTER, 13},
    {KEY_RIGHTCTRL, 163},
    {KEY_KPSLASH, 111},
    {KEY_SYSRQ, 44},
    {KEY_RIGHTALT, 165},
    {KEY_HOME, 36},
    {KEY_UP, 38},
    {KEY_PAGEUP, 33},
    {KEY_LEFT, 37},
    {KEY_RIGHT, 39},
    {KEY_END, 35},
    {KEY_DOWN, 40},
    {KEY_PAGEDOWN, 34},
    {KEY_INSERT, 45},
    {KEY_DELETE, 46},
    {KEY_MUTE, 173},
    {KEY_VOLUMEDOWN, 174},
    {KEY_VOLUMEUP, 175},
    {KEY_PAUSE, 19},
    {KEY_LEFTMETA, 91},
    {KEY_RIGHTMETA, 92},
    {KEY_COMPOSE, 93},
    {KEY_NEXTSONG, 176},
    {KEY_PREVIOUSSONG, 177},
    {KEY_STOPCD, 178},
    {KEY_PLAYPAUSE, 179},
    {KEY_SLEEP, 95},
    {KEY_BACK, 166},
    {KEY_FORWARD, 167},
    {KEY_REFRESH, 168},
    {KEY_SEARCH, 170},
    {KEY_BOOKMARKS, 171},
    {KEY_HOMEPAGE, 172},
    {KEY_MAIL, 180},
    {KEY_CALC, 183},
};

std::string errText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = char(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// Waits until fd is readable; false when stop_fd is readable first or poll fails.
bool waitReadable(int fd, int stop_fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (fds[1].revents != 0) return false;
    return fds[0].revents != 0;
  }
}

bool testBit(const std::vector<unsigned long>& bits, unsigned bit) {
  constexpr unsigned w = sizeof(unsigned long) * 8;
  return bit / w < bits.size() && ((bits[bit / w] >> (bit % w)) & 1UL) != 0;
}

std::vector<std::string> entries(const std::string& dir, std::string_view prefix) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n.starts_with(prefix)) out.push_back(dir + "/" + std::string(n));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

int64_t vkFromEvdev(uint16_t code) {
  if (code >= KEY_1 && code <= KEY_9) return '1' + (code - KEY_1);
  if (code == KEY_0) return '0';
  if (code >= KEY_F1 && code <= KEY_F10) return 112 + (code - KEY_F1);
  if (code >= KEY_F13 && code <= KEY_F24) return 124 + (code - KEY_F13);
  for (const auto& [c, vk] : kEvdevKeys) {
    if (c == code) return vk;
  }
  return 0;
}

void EvdevDecoder::Feed(std::string_view bytes) {
  pending_.append(bytes);
  size_t off = 0;
  while (pending_.size() - off >= sizeof(input_event)) {
    input_event ev;
    std::memcpy(&ev, pending_.data() + off, sizeof ev);
    off += sizeof ev;
    event(ev.type, ev.code, ev.value);
  }
  pending_.erase(0, off);
}

void EvdevDecoder::event(uint16_t type, uint16_t code, int32_t value) {
  switch (type) {
    case EV_MSC:
      if (code == MSC_SCAN) {
        scan_ = uint32_t(value);
        have_scan_ = true;
      }
      break;
    case EV_KEY: {
      // Mouse buttons as the button flags of a raw mouse record: down, then up, per button.
      int button = code == BTN_LEFT     ? 0
                   : code == BTN_RIGHT  ? 1
                   : code == BTN_MIDDLE ? 2
                   : code == BTN_SIDE   ? 3
                   : code == BTN_EXTRA  ? 4
                                        : -1;
      if (button >= 0) {
        if (value != 2) mouse_.buttons |= 1u << (button * 2 + (value == 0 ? 1 : 0));
        break;
      }
      if (code >= BTN_MISC && code < KEY_OK) break;  // joystick and pen buttons
      if (onKey) onKey(RawKey{value == 0, vkFromEvdev(code), have_scan_ ? scan_ : code});
      break;
    }
    case EV_REL:
      if (code == REL_X) mouse_.dx += value;
      if (code == REL_Y) mouse_.dy += value;
      if (code == REL_WHEEL) mouse_.wheel += value * 120;
      if (code == REL_HWHEEL) hwheel_ += value * 120;
      break;
    case EV_SYN:
      if (code != SYN_REPORT) break;
      if (onMouse) {
        if (mouse_.wheel != 0) onMouse(RawMouse{0x0400, mouse_.wheel, 0, 0});
        if (hwheel_ != 0) onMouse(RawMouse{0x0800, hwheel_, 0, 0});
        if (mouse_.buttons != 0) onMouse(RawMouse{mouse_.buttons, 0, 0, 0});
        if (mouse_.dx != 0 || mouse_.dy != 0) onMouse(RawMouse{0, 0, mouse_.dx, mouse_.dy});
      }
      mouse_ = RawMouse{};
      hwheel_ = 0;
      have_scan_ = false;
      break;
  }
}

void topUsage(std::string_view desc, uint32_t& page, uint32_t& usage) {
  page = 0;
  usage = 0;
  bool have_page = false, have_usage = false;
  size_t i = 0;
  while (i < desc.size() && !(have_page && have_usage)) {
    uint8_t prefix = static_cast<uint8_t>(desc[i]);
    if (prefix == 0xFE) {  // long item: size in the next byte
      if (i + 1 >= desc.size()) return;
      i += 3 + static_cast<uint8_t>(desc[i + 1]);
      continue;
    }
    size_t size = prefix & 3;
    if (size == 3) size = 4;
    if (i + 1 + size > desc.size()) return;
    uint32_t v = 0;
    for (size_t k = 0; k < size; ++k)
      v |= uint32_t(static_cast<uint8_t>(desc[i + 1 + k])) << (8 * k);
    uint8_t tag = prefix & 0xFC;
    if (tag == 0x04 && !have_page) {  // Usage Page
      page = v;
      have_page = true;
    } else if (tag == 0x08 && !have_usage) {  // Usage
      if (size == 4) {
        page = v >> 16;
        have_page = true;
      }
      usage = v & 0xFFFF;
      have_usage = true;
    } else if (tag == 0xA0) {  // the first collection ends the top-level items
      if (have_usage) return;
    }
    i += 1 + size;
  }
}

void readEvdev(Probe& p, int fd, int stop_fd, const rawDevice& d) {
  EvdevDecoder dec;
  dec.onKey = [&](const RawKey& k) { rawKeyboard(p, d, k); };
  dec.onMouse = [&](const RawMouse& m) { rawMouse(p, d, m); };
  char buf[4096];
  while (waitReadable(fd, stop_fd)) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    dec.Feed(std::string_view(buf, size_t(n)));
  }
}

void readHidraw(Probe& p, int fd, int stop_fd, const rawDevice& d) {
  char buf[4096];
  while (waitReadable(fd, stop_fd)) {
    ssize_t n = ::read(fd, buf, sizeof buf);  // one report per read
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    rawHid(p, d, std::string_view(buf, size_t(n)));
  }
}

std::vector<FoundDevice> listDevices(Probe& p, const InputOptions& opt) {
  std::vector<FoundDevice> out;
  for (const auto& path : entries(opt.devInput, "event")) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      p.logf("PROBE", "can't watch {}: {}", path, errText(errno));
      continue;
    }
    input_id id{};
    char name[256] = {};
    std::vector<unsigned long> types(1), keys(KEY_MAX / (sizeof(unsigned long) * 8) + 1);
    bool ok = ::ioctl(fd, EVIOCGID, &id) == 0;
    (void)::ioctl(fd, EVIOCGNAME(sizeof name - 1), name);
    (void)::ioctl(fd, EVIOCGBIT(0, sizeof(unsigned long)), types.data());
    (void)::ioctl(fd, EVIOCGBIT(EV_KEY, keys.size() * sizeof(unsigned long)), keys.data());
    ::close(fd);
    if (!ok || id.vendor != kPadVendor) continue;
    FoundDevice f;
    f.path = path;
    f.evdev = true;
    f.dev.vid = id.vendor;
    f.dev.pid = id.product;
    f.dev.name = fmt::format("VID_{:04X}&PID_{:04X} {} ({})", id.vendor, id.product, name, path);
    if (testBit(types, EV_REL)) {
      f.dev.typ = 0;
    } else if (testBit(keys, KEY_A) || testBit(keys, KEY_1) || testBit(keys, KEY_F9)) {
      f.dev.typ = 1;
    } else {
      continue;  // media and system keys alone: their HID reports tell more
    }
    describe(f.dev);
    out.push_back(std::move(f));
  }
  for (const auto& path : entries(opt.dev, "hidraw")) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      p.logf("PROBE", "can't watch {}: {}", path, errText(errno));
      continue;
    }
    hidraw_devinfo info{};
    char name[256] = {};
    int desc_size = 0;
    hidraw_report_descriptor desc{};
    bool ok = ::ioctl(fd, HIDIOCGRAWINFO, &info) == 0;
    (void)::ioctl(fd, HIDIOCGRAWNAME(sizeof name - 1), name);
    if (::ioctl(fd, HIDIOCGRDESCSIZE, &desc_size) == 0 && desc_size > 0 &&
        desc_size <= HID_MAX_DESCRIPTOR_SIZE) {
      desc.size = uint32_t(desc_size);
      if (::ioctl(fd, HIDIOCGRDESC, &desc) != 0) desc.size = 0;
    }
    ::close(fd);
    if (!ok) continue;
    FoundDevice f;
    f.path = path;
    f.dev.typ = 2;
    f.dev.vid = uint16_t(info.vendor);
    f.dev.pid = uint16_t(info.product);
    topUsage(std::string_view(reinterpret_cast<const char*>(desc.value), desc.size), f.dev.page,
             f.dev.use);
    f.dev.name = fmt::format("VID_{:04X}&PID_{:04X} {} ({})", f.dev.vid, f.dev.pid, name, path);
    describe(f.dev);
    bool keyboard_or_mouse = f.dev.page == 0x01 && (f.dev.use == 0x06 || f.dev.use == 0x02);
    bool controls =
        (f.dev.page == 0x0C && f.dev.use == 0x01) || (f.dev.page == 0x01 && f.dev.use == 0x80);
    if (keyboard_or_mouse || !(f.dev.pad || controls)) continue;
    out.push_back(std::move(f));
  }
  return out;
}

void runInput(Probe& p, const InputOptions& opt) {
  int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::stop_callback wake_all(p.stop().Token(), [stop_fd] {
    uint64_t one = 1;
    (void)!::write(stop_fd, &one, sizeof one);
  });

  std::vector<FoundDevice> found = listDevices(p, opt);
  std::vector<std::string> pad_nodes;
  bool any_pad = false;
  for (const auto& f : found) {
    if (!f.dev.pad) continue;
    any_pad = true;
    p.logf("DEVICE", "[PAD] {}", f.dev.deviceText);
    if (f.evdev) pad_nodes.push_back(f.path);
  }
  if (!any_pad) {
    p.logf("DEVICE",
           "no input device from the Vantorel pad (USB vendor 303A) found: is it plugged in?");
  }

  X11Watch x11(p, opt, pad_nodes);
  bool have_x = x11.open();
  if (have_x) x11.checkShortcuts();

  std::vector<std::jthread> readers;
  for (const auto& f : found) {
    int fd = ::open(f.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      p.logf("PROBE", "can't watch input usage page 0x{:02X} usage 0x{:02X}: {}",
             f.evdev ? 0x01 : f.dev.page, f.evdev ? (f.dev.typ == 0 ? 0x02 : 0x06) : f.dev.use,
             errText(errno));
      continue;
    }
    readers.emplace_back([&p, fd, stop_fd, f] {
      if (f.evdev) {
        readEvdev(p, fd, stop_fd, f.dev);
      } else {
        readHidraw(p, fd, stop_fd, f.dev);
      }
      ::close(fd);
    });
  }

  // Device changes: a node appearing or going under the input folder.
  int ino = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (ino < 0 || ::inotify_add_watch(ino, opt.devInput.c_str(), IN_CREATE | IN_DELETE) < 0) {
    p.logf("PROBE", "can't watch {}: {}", opt.devInput, errText(errno));
    if (ino >= 0) ::close(ino);
    ino = -1;
  }
  if (ino >= 0) {
    readers.emplace_back([&p, ino, stop_fd] {
      char buf[4096];
      while (waitReadable(ino, stop_fd)) {
        ssize_t n = ::read(ino, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        p.logf("SCREEN", "a device was added, removed or reset (USB or display)");
      }
      ::close(ino);
    });
  }

  if (have_x) x11.watch();
  p.logf("PROBE",
         "watching keys, USB input from the pad, and the display. Turn and press the knobs now.");
  if (have_x) {
    x11.run(stop_fd);
  } else {
    pollfd pf{stop_fd, POLLIN, 0};
    while (!p.stop().Cancelled()) (void)::poll(&pf, 1, -1);
  }
  for (auto& t : readers) t.join();
  ::close(stop_fd);
}

}  // namespace vantorel::probe
