// Arbitrary byte streams, cut into reads of arbitrary sizes, through the pad link's line splitter
// and reply parser, and arbitrary frames through the pacing rule.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/frame_gap.h"
#include "device/line_reader.h"
#include "proto/frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantorel;
  if (size == 0) return 0;
  // The first byte picks the read size, so lines split across reads in every way.
  const size_t chunk = 1 + data[0];
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  device::LineSplitter lines;
  size_t total = 0;
  const auto on_line = [&](std::string_view line) {
    if (line.empty() || line.size() > device::LineSplitter::kMaxLine) __builtin_trap();
    total += line.size();
    proto::Reply r;
    (void)proto::ParseReply(line, r);
    if (r.Raw.size() > line.size()) __builtin_trap();
  };
  for (size_t at = 0; at < in.size(); at += chunk) {
    lines.Feed(in.substr(at, chunk), on_line);
    if (lines.Pending() > device::LineSplitter::kMaxLine) __builtin_trap();
    (void)lines.TakeOverflow();
  }
  lines.Flush(on_line);
  if (total > in.size()) __builtin_trap();
  (void)device::FrameGap(in);
  return 0;
}
