/*
 * Cuts a byte stream into lines: Feed keeps an unfinished line in buf_ across calls, deliver hands
 * a finished one out trimmed, and cut_ with overflow_ track lines that hit the kMaxLine cap.
 */
#include "device/line_reader.h"

namespace vantorel::device {

std::string_view TrimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == '\0')) {
    line.remove_suffix(1);
  }
  return line;
}

void LineSplitter::Feed(std::string_view bytes, const OnLine& on_line) {
  while (!bytes.empty()) {
    const size_t nl = bytes.find('\n');
    std::string_view part = nl == std::string_view::npos ? bytes : bytes.substr(0, nl);
    // Bytes past the cap are dropped but the line still ends at its line feed; overflow_ is raised
    // only on the line's first cut.
    const size_t room = kMaxLine - buf_.size();
    if (part.size() > room) {
      buf_.append(part.substr(0, room));
      if (!cut_) overflow_ = true;
      cut_ = true;
    } else {
      buf_.append(part);
    }
    if (nl == std::string_view::npos) return;
    deliver(on_line);
    bytes.remove_prefix(nl + 1);
  }
}

void LineSplitter::Flush(const OnLine& on_line) {
  if (!buf_.empty()) deliver(on_line);
}

bool LineSplitter::TakeOverflow() {
  bool was = overflow_;
  overflow_ = false;
  return was;
}

void LineSplitter::deliver(const OnLine& on_line) {
  std::string line = std::move(buf_);
  // buf_ is cleared after the move because a moved-from string has no guaranteed contents.
  buf_.clear();
  cut_ = false;
  std::string_view trimmed = TrimLineEnd(line);
  if (!trimmed.empty() && on_line) on_line(trimmed);
}

}  // namespace vantorel::device
