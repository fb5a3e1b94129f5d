/*
 * Decodes a chunked request body as its bytes arrive. Feed runs a byte-wise state machine through
 * each size line, any extension, the chunk data and the trailer, appends the data to body and
 * returns how many input bytes it used. The state lives in the reader, so a chunk may be split
 * anywhere between calls. The first failure keeps a status and a reason and ends all later
 * progress. room_ is one allowance shared by extension bytes, blanks after a size and trailer
 * text.
 */
#include "api/chunked.h"

#include <algorithm>

#include "base/text.h"

namespace vantorel::api {

namespace {

// Bytes a field or an extension may hold: visible text, blanks and anything past ASCII (obs-text).
bool fieldByte(char c) {
  // The unsigned cast makes bytes 0x80 and above count as obs-text rather than as negative values.
  const auto u = static_cast<unsigned char>(c);
  return u == '\t' || (u >= 0x20 && u != 0x7f);
}

}  // namespace

// Returns 0 so that Feed can return it directly; that call then reports no bytes used, even ones
// it already went through.
size_t chunkedReader::fail(int status, std::string_view why) {
  state_ = state::failed;
  status_ = status;
  why_ = why;
  return 0;
}

// Takes one byte of the shared allowance. The status only picks the wording: 431 for trailer
// bytes, 400 for extensions and blanks.
bool chunkedReader::spend(int status) {
  if (room_ == 0) {
    fail(status, status == 431 ? "the trailer is too large" : "a chunk extension is too large");
    return false;
  }
  --room_;
  return true;
}

size_t chunkedReader::Feed(std::string_view in, std::string& body) {
  size_t i = 0;
  while (i < in.size() && state_ != state::done && state_ != state::failed) {
    const char c = in[i];
    switch (state_) {
      case state::size: {
        const int v = base::HexDigitValue(c);
        if (v >= 0) {
          // Leading zeros count as digits too, so a long run of zeros fails here.
          if (++digits_ > kMaxSizeDigits) return fail(400, "a chunk size is too long");
          size_ = size_ * 16 + uint64_t(v);
          break;
        }
        if (digits_ == 0) return fail(400, "a chunk size is not hexadecimal");
        // Checked once the digits end. With limit 100, taken 90 and size 0x20 (32 > 10) the answer
        // is 413, unless cut_ lets the data be taken up to the limit.
        if (size_ > limit_ - taken_ && !cut_) return fail(413, "the body is over its limit");
        if (c == ' ' || c == '\t') {
          state_ = state::sizeSpace;
        } else if (c == ';') {
          if (!spend(400)) return 0;
          state_ = state::ext;
        } else if (c == '\r') {
          state_ = state::sizeLF;
        } else {
          return fail(400, "a chunk size is not hexadecimal");
        }
        break;
      }
      case state::sizeSpace:
        if (c == ';') {
          if (!spend(400)) return 0;
          state_ = state::ext;
        } else if (c == '\r') {
          state_ = state::sizeLF;
        } else if (c != ' ' && c != '\t') {
          return fail(400, "a chunk size is followed by text");
        } else if (!spend(400)) {
          return 0;
        }
        break;
      case state::ext:
        if (c == '\r') {
          state_ = state::sizeLF;
        } else if (!fieldByte(c)) {
          return fail(400, "a chunk extension holds a control byte");
        } else if (!spend(400)) {
          return 0;
        }
        break;
      case state::sizeLF:
        if (c != '\n') return fail(400, "a chunk size line does not end in CRLF");
        digits_ = 0;
        // A zero size is the last chunk; trailer lines follow it.
        state_ = size_ == 0 ? state::lineStart : state::data;
        break;
      case state::data: {
        // Under cut_, reaching the limit ends decoding here: the bytes from i on stay unused and i
        // is returned.
        if (taken_ == limit_) {
          wasCut_ = true;
          state_ = state::done;
          return i;
        }
        // Takes as much as the chunk, the bytes at hand and the limit all allow; i has moved by n,
        // so the loop skips its ++i.
        const size_t n = size_t(std::min<uint64_t>({size_, in.size() - i, limit_ - taken_}));
        body.append(in.data() + i, n);
        taken_ += n;
        size_ -= n;
        i += n;
        if (size_ == 0) state_ = state::dataCR;
        continue;
      }
      case state::dataCR:
        if (c != '\r') return fail(400, "chunk data is longer than its size");
        state_ = state::dataLF;
        break;
      case state::dataLF:
        if (c != '\n') return fail(400, "chunk data is longer than its size");
        state_ = state::size;
        break;
      case state::lineStart:
        if (c == '\r') {
          state_ = state::lastLF;
          break;
        }
        // A line that starts with a blank would continue the last one (obs-fold).
        if (c == ' ' || c == '\t' || c == ':') return fail(400, "a trailer field is malformed");
        colon_ = false;
        state_ = state::line;
        // continue lets the line state handle this same first byte.
        continue;
      case state::line:
        if (c == '\r') {
          if (!colon_) return fail(400, "a trailer field has no colon");
          state_ = state::lineLF;
        } else if (!fieldByte(c)) {
          return fail(400, "a trailer field holds a control byte");
        } else {
          if (!spend(431)) return 0;
          colon_ = colon_ || c == ':';
        }
        break;
      case state::lineLF:
        if (c != '\n') return fail(400, "a trailer field does not end in CRLF");
        // Each line end costs two bytes, so many short lines still use up the allowance.
        if (!spend(431) || !spend(431)) return 0;
        state_ = state::lineStart;
        break;
      case state::lastLF:
        if (c != '\n') return fail(400, "the trailer does not end in CRLF");
        state_ = state::done;
        break;
      case state::done:
      case state::failed:
        break;
    }
    ++i;
  }
  return i;
}

}  // namespace vantorel::api
