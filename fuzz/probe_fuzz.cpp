// The probe's handling of what devices send: serial lines through the splitter, the reply
// parser and the explainer; HID reports through the hint; evdev streams through the decoder;
// report descriptors through the usage reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/line_reader.h"
#include "input.h"
#include "input_linux.h"
#include "proto/frames.h"
#include "serial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantorel;
  if (size < 1) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The first byte picks one of four readers; the rest is their input.
  switch (data[0] % 4) {
    case 0: {
      device::LineSplitter split;
      auto on_line = [](std::string_view line) {
        proto::Reply r;
        bool ok = proto::ParseReply(line, r);
        std::string why = probe::explainLine(line);
        // When the reply parser refuses a line, the explainer must give no text for it.
        if (!ok && !why.empty()) __builtin_trap();
      };
      split.Feed(in, on_line);
      split.Flush(on_line);
      break;
    }
    case 1: {
      if (in.size() < 4) return 0;
      // Page and usage are little-endian 16-bit values from the first four bytes: bytes 01 FF give
      // page 0xFF01.
      uint32_t page = uint8_t(in[0]) | uint32_t(uint8_t(in[1])) << 8;
      uint32_t usage = uint8_t(in[2]) | uint32_t(uint8_t(in[3])) << 8;
      std::string hint = probe::guessReport(page, usage, in.substr(4));
      (void)probe::usageKind(page, usage);
      (void)probe::shortName(in);
      // Any hint given must start with "  -> ".
      if (!hint.empty() && !hint.starts_with("  -> ")) __builtin_trap();
      break;
    }
    case 2: {
      probe::EvdevDecoder dec;
      size_t keys = 0;
      dec.onKey = [&](const probe::RawKey&) { ++keys; };
      dec.onMouse = [](const probe::RawMouse&) {};
      // The cut is in[0] mod (size + 1), so the stream arrives in two pieces that can split an
      // event: 10 bytes with first byte 23 cut at 23 % 11 = 1.
      size_t cut = in.empty() ? 0 : uint8_t(in[0]) % (in.size() + 1);
      dec.Feed(in.substr(0, cut));
      dec.Feed(in.substr(cut));
      break;
    }
    case 3: {
      uint32_t page = 0, usage = 0;
      probe::topUsage(in, page, usage);
      // topUsage must leave usage within 16 bits.
      if (usage > 0xFFFF) __builtin_trap();
      break;
    }
  }
  return 0;
}
