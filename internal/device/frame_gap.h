// How long the link stays quiet after a frame, by its size and what the pad must do with it.
#pragma once

#include <chrono>
#include <string_view>

namespace vantorel::device {

std::chrono::milliseconds FrameGap(std::string_view frame);

}  // namespace vantorel::device
