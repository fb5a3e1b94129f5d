// The bytes that cross the pad's serial link and the pipes: QTLV frames, tvq/cus/pcs frames,
// the pad's reply lines, and the one JSON encoding for everything sent to the pad or plug-ins.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/io.h"
#include "base/mapped_buffer.h"

namespace vantorel::base::json {
class Value;
}

namespace vantorel::proto {

using base::Result;

// QTLV frame types.
inline constexpr uint8_t kHello = 0x01;
inline constexpr uint8_t kHelloReply = 0x02;
inline constexpr uint8_t kRequest = 0x10;
inline constexpr uint8_t kResponse = 0x11;
inline constexpr uint8_t kEvent = 0x20;
inline constexpr uint8_t kError = 0x7F;

inline constexpr size_t kQtlvHeaderSize = 12;
inline constexpr uint32_t kQtlvMaxPayload = 33'554'432;
inline constexpr size_t kCusMax = 2048;
inline constexpr size_t kPcsMax = 65535;

struct QtlvFrame {
  uint8_t type = 0;
  std::string payload;
};

struct QtlvHead {
  uint8_t type = 0;
  uint32_t length = 0;
};

// Payloads up to this size are read into a string whole; larger ones into memory of their own
// that grows with what arrives.
inline constexpr size_t kQtlvSmallPayload = 64 * 1024;

// A frame's payload as read: a short one in a string, a larger one in a mapping of its own,
// which never held much more than what had arrived and goes back whole when the payload goes.
class Payload {
 public:
  Payload() = default;
  Payload(std::string s) : small_(std::move(s)) {}  // NOLINT: a string is a payload
  Payload(Payload&& o) noexcept
      : small_(std::move(o.small_)),
        large_(std::move(o.large_)),
        pool_(std::exchange(o.pool_, nullptr)),
        lent_(std::exchange(o.lent_, 0)) {}
  Payload& operator=(Payload&& o) noexcept;
  ~Payload();
  std::string_view View() const { return large_ ? large_->View() : std::string_view(small_); }
  size_t Size() const { return View().size(); }
  // The bytes as a string: moved when they are one, else copied.
  std::string Str() &&;

 private:
  friend Result<Payload> QtlvReadPayload(base::Reader&, uint32_t,
                                         const std::function<base::Status(size_t)>&,
                                         base::MappedPool*);
  std::string small_;
  std::optional<base::MappedBuffer> large_;
  base::MappedPool* pool_ = nullptr;  // where large_ goes back
  size_t lent_ = 0;                   // large_'s capacity when the pool lent it
};

// Reads one frame: header, then the payload, held as it comes (see QtlvReadPayload).
Result<QtlvFrame> QtlvRead(base::Reader& r);
// The two halves of QtlvRead, for a reader that decides between them whether to read on.
Result<QtlvHead> QtlvReadHead(base::Reader& r);
// Reads a payload of length bytes. Its memory grows with what has arrived, a quarter ahead at
// most, never to the declared length up front; a large one starts from a buffer of pool when
// given, and goes back there with the payload. room, when given, is asked before each read for
// room for the payload's first n bytes (what that read brings it to); its failure ends the
// read with its error. A payload the system has no memory for fails (kind TooLarge).
Result<Payload> QtlvReadPayload(base::Reader& r, uint32_t length,
                                const std::function<base::Status(size_t n)>& room = {},
                                base::MappedPool* pool = nullptr);
std::string QtlvEncode(uint8_t type, std::string_view payload);

Result<std::string> Tvq(std::string_view command);
Result<std::string> lenFrame(std::string_view prefix, std::string_view payload, size_t max);
Result<std::string> Cus(std::string_view payload);
Result<std::string> Pcs(std::string_view payload);
std::string ChangeProfile(int64_t n);

// JSON without HTML escaping and without a trailing line feed.
std::string Marshal(const base::json::Value& v);

struct Reply {
  char Code = 0;
  std::string Value;
  int64_t Key = 0;
  int64_t State = 0;
  std::string Raw;
};

// Parses one reply line; false when it is neither "c=value" nor a key event (Raw is set anyway).
bool ParseReply(std::string_view line, Reply& out);

bool safeName(std::string_view name);
bool SafePNGName(std::string_view name);

}  // namespace vantorel::proto
