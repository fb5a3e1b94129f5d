// Splits the pad's byte stream into reply lines, with a cap so a line that never ends cannot
// grow without bound. Pure: no port, no threads.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vantorel::device {

class LineSplitter {
 public:
  static constexpr size_t kMaxLine = 64 * 1024;
  using OnLine = std::function<void(std::string_view line)>;

  // Calls on_line for every line ended by a line feed, without its trailing carriage returns,
  // line feeds and zero bytes; lines left empty are skipped. Bytes beyond kMaxLine of one line
  // are dropped.
  void Feed(std::string_view bytes, const OnLine& on_line);
  // Hands over what is left without a line feed (the stream ended).
  void Flush(const OnLine& on_line);
  // True once for every line that was cut since the last call.
  bool TakeOverflow();
  size_t Pending() const { return buf_.size(); }

 private:
  void deliver(const OnLine& on_line);

  std::string buf_;
  bool cut_ = false;       // the current line lost bytes
  bool overflow_ = false;  // a line was cut and nobody asked yet
};

// Removes trailing carriage returns, line feeds and zero bytes.
std::string_view TrimLineEnd(std::string_view line);

}  // namespace vantorel::device
