// A chunked request body decoded as its bytes arrive, apart from the socket: sizes, extensions,
// data and trailer. It keeps the data and a few counters; extensions and trailer fields are
// checked, counted against the room the head left of its limit, and dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel::api {

class chunkedReader {
 public:
  // A size line has at most this many hex digits (leading zeros included).
  static constexpr size_t kMaxSizeDigits = 16;

  // limit: the most data bytes; room: what extensions and trailer may take together; cut: data
  // past the limit ends the body there (Cut) rather than failing it.
  chunkedReader(uint64_t limit, size_t room, bool cut = false)
      : limit_(limit), room_(room), cut_(cut) {}

  // Takes bytes of in, appending data to body, until in is used up, the body ends or it fails;
  // answers how many bytes it took (what follows a finished body belongs to the next request;
  // after a failure nothing more is taken).
  size_t Feed(std::string_view in, std::string& body);

  bool Done() const { return state_ == state::done; }
  // Done at the limit with more data to come, which is not read.
  bool Cut() const { return wasCut_; }
  bool Failed() const { return status_ != 0; }
  // After a failure: 400 for framing, 413 for data past the limit, 431 for a trailer past the
  // room; and the reason, for the log.
  int Status() const { return status_; }
  std::string_view Why() const { return why_; }

 private:
  enum class state {
    size,       // hex digits of a chunk size
    sizeSpace,  // blanks after the digits
    ext,        // a chunk extension, up to its CR
    sizeLF,     // the LF ending a size line
    data,       // chunk data
    dataCR,     // the CRLF after the data
    dataLF,
    lineStart,  // the start of a trailer line (an empty one ends the body)
    line,       // a trailer field
    lineLF,     // the LF ending a trailer field
    lastLF,     // the LF ending the body
    done,
    failed,
  };

  size_t fail(int status, std::string_view why);
  // Counts one byte of extension or trailer against the room; false past it.
  bool spend(int status);

  const uint64_t limit_;
  size_t room_;
  const bool cut_;
  bool wasCut_ = false;
  state state_ = state::size;
  uint64_t size_ = 0;  // the chunk size being read, then what is left of its data
  size_t digits_ = 0;
  uint64_t taken_ = 0;  // data bytes so far
  bool colon_ = false;  // the trailer line has its colon
  int status_ = 0;
  std::string_view why_;
};

}  // namespace vantorel::api
