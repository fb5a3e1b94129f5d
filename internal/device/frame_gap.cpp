/*
 * Estimates the quiet time after one frame from its length and, for frames starting with "cus",
 * from plain substring matches on their JSON text; every branch adds a length term.
 */
#include "device/frame_gap.h"

#include <cstdint>

namespace vantorel::device {
namespace {

bool has(std::string_view b, std::string_view pat) { return b.find(pat) != std::string_view::npos; }

int64_t countImages(std::string_view b) {
  constexpr std::string_view kImage = "\"image\":\"";
  int64_t n = 0;
  // Each search resumes past the previous match, so every occurrence counts once.
  for (size_t at = b.find(kImage); at != std::string_view::npos; at = b.find(kImage, at)) {
    ++n;
    at += kImage.size();
  }
  return n;
}

}  // namespace

std::chrono::milliseconds FrameGap(std::string_view frame) {
  using std::chrono::milliseconds;
  const auto len = static_cast<int64_t>(frame.size());
  const milliseconds per100(len / 100);
  // Frames shorter than five bytes stop here, so substr(5) below always has its five bytes.
  if (len < 5 || frame.substr(0, 3) != "cus") return milliseconds(15) + per100;
  // Patterns are searched after the first frame's header; a batch's later headers stay in.
  const std::string_view b = frame.substr(5);
  const int64_t images = countImages(b);
  const bool widgets = has(b, "\"widgets\"");
  const bool clear = has(b, "\"clear_canvas\"");
  // Only a clearing update with no pictures, widgets or grid layout takes the short gap: 800 bytes
  // give 40 + 8 ms.
  if (images == 0 && !widgets && has(b, "\"cmd\":\"update\"") && !has(b, "\"layout\":\"grid\"") &&
      clear) {
    return milliseconds(40) + per100;
  }
  if (widgets || clear || has(b, "\"cmd\":\"start\"") || has(b, "\"cmd\":\"stop\"")) {
    // Three pictures in 2000 bytes give 450 + 270 + 40 = 760 ms.
    return milliseconds(450 + images * 90 + len / 50);
  }
  if (images > 0) return milliseconds(60 + images * 30) + per100;
  return milliseconds(15) + per100;
}

}  // namespace vantorel::device
