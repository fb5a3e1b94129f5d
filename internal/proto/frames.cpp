/*
 * Encodes and decodes the bytes that travel to the pad and the plug-ins. A QTLV frame is a 12-byte
 * header (magic, version 1, type, two spare bytes, little-endian length) followed by a payload;
 * QtlvRead checks the header, then hands the length to QtlvReadPayload, which keeps a short
 * payload in a string and a large one in a mapped buffer that grows as bytes arrive and may be
 * borrowed from a pool. Payload owns that buffer and hands it back to its pool when destroyed or
 * assigned over. The serial frames put a three-letter prefix before a one- or two-byte length, and
 * ParseReply turns a line from the pad back into a Reply.
 */
#include "proto/frames.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <new>

#include "base/json.h"
#include "base/text.h"

namespace vantorel::proto {

// Checks run in the order magic, version, length, all before any payload byte is read, so a
// refused header consumes exactly 12 bytes; bytes 6 and 7 are never examined.
Result<QtlvHead> QtlvReadHead(base::Reader& r) {
  char h[kQtlvHeaderSize];
  if (auto st = base::ReadFull(r, h, sizeof h); !st) return base::Fail(st.error());
  if (!(h[0] == 'Q' && h[1] == 'T' && h[2] == 'L' && h[3] == 'V')) {
    return base::Fail("invalid QTLV magic", base::ErrorKind::Invalid);
  }
  const auto u8 = [&](int i) { return static_cast<uint8_t>(h[i]); };
  if (u8(4) != 1) {
    return base::Fail(fmt::format("unsupported QTLV version {}", u8(4)), base::ErrorKind::Invalid);
  }
  // Little-endian: bytes 2C 01 00 00 give 300.
  const uint32_t len =
      uint32_t(u8(8)) | uint32_t(u8(9)) << 8 | uint32_t(u8(10)) << 16 | uint32_t(u8(11)) << 24;
  if (len > kQtlvMaxPayload) {
    return base::Fail(fmt::format("QTLV payload too large ({} bytes)", len),
                      base::ErrorKind::TooLarge);
  }
  return QtlvHead{u8(5), len};
}

Payload::~Payload() {
  // lent_ goes back with the buffer: the capacity it had when the pool lent it, even if it has
  // grown since.
  if (large_ && pool_ != nullptr) pool_->Give(std::move(*large_), lent_);
}

Payload& Payload::operator=(Payload&& o) noexcept {
  if (this != &o) {
    // This object's own buffer goes back before it is overwritten by o's.
    if (large_ && pool_ != nullptr) pool_->Give(std::move(*large_), lent_);
    small_ = std::move(o.small_);
    large_ = std::move(o.large_);
    // A moved-from optional stays engaged, so clearing o.pool_ is what stops o's destructor from
    // handing the same buffer back a second time.
    pool_ = std::exchange(o.pool_, nullptr);
    lent_ = std::exchange(o.lent_, 0);
  }
  return *this;
}

std::string Payload::Str() && {
  // The large buffer is copied and stays in place, so the destructor can still return it to its
  // pool.
  if (large_) return std::string(large_->View());
  return std::move(small_);
}

Result<Payload> QtlvReadPayload(base::Reader& r, uint32_t length,
                                const std::function<base::Status(size_t n)>& room,
                                base::MappedPool* pool) {
  Payload out;
  const auto noMemory = [length] {
    return base::Fail(fmt::format("no memory for a frame of {} bytes", length),
                      base::ErrorKind::TooLarge);
  };
  constexpr size_t kChunk = 64 * 1024;
  static_assert(kQtlvSmallPayload <= kChunk, "a small payload is read in one go");
  char* data = nullptr;
  // A small payload gets its full length at once; because it fits in one chunk, data is set here
  // and never has to change.
  if (length <= kQtlvSmallPayload) {
    try {
      out.small_.resize(length);
    } catch (const std::bad_alloc&) {
      return noMemory();
    }
    data = out.small_.data();
  } else if (pool != nullptr) {
    out.large_.emplace(pool->Take());
    out.pool_ = pool;
    out.lent_ = out.large_->Capacity();
  } else {
    out.large_.emplace();
  }
  base::MappedBuffer* large = out.large_ ? &*out.large_ : nullptr;
  size_t at = 0;
  // With length 0 the loop never runs, room is never asked and the payload is empty.
  while (at < length) {
    const size_t want = std::min<size_t>(kChunk, length - at);
    if (room) {
      // room hears the total the payload reaches after this read: for 200 KiB it is asked 65536,
      // 131072, 196608, then 204800.
      if (auto st = room(at + want); !st) return base::Fail(st.error());
    }
    if (large != nullptr) {
      // A quarter more than it needs now, so it moves a few dozen times on its way, not at
      // every read.
      if (large->Capacity() < at + want) {
        // Example: capacity 100000, at 65536, want 65536: it needs 131072, a quarter more would be
        // 125000, so it grows to 131072, and never past length.
        const size_t grown = std::min<size_t>(
            length, std::max(at + want, large->Capacity() + large->Capacity() / 4));
        if (!large->Reserve(grown)) return noMemory();
      }
      // Reserve may move the mapping, so data is fetched again before each read.
      data = large->Data();
    }
    if (auto st = base::ReadFull(r, data + at, want); !st) {
      // Ending inside the payload is a short read of the frame as a whole.
      if (st.error().Is(base::ErrorKind::EndOfFile)) {
        return base::Fail("unexpected EOF", base::ErrorKind::EndOfFile);
      }
      return base::Fail(st.error());
    }
    at += want;
    // The size tracks what has arrived, so View never shows bytes not yet read.
    if (large != nullptr) large->Resize(at);
  }
  return out;
}

Result<QtlvFrame> QtlvRead(base::Reader& r) {
  auto h = QtlvReadHead(r);
  if (!h) return base::Fail(h.error());
  // With neither room nor pool, a large payload gets a fresh buffer and Str copies it into the
  // frame's string.
  auto payload = QtlvReadPayload(r, h->length);
  if (!payload) return base::Fail(payload.error());
  return QtlvFrame{h->type, std::move(*payload).Str()};
}

std::string QtlvEncode(uint8_t type, std::string_view payload) {
  // An empty payload is sent as "{}", so the shortest frame is 14 bytes.
  if (payload.empty()) payload = "{}";
  std::string out;
  out.reserve(kQtlvHeaderSize + payload.size());
  out += "QTLV";
  out.push_back(1);
  out.push_back(static_cast<char>(type));
  out.push_back(0);
  out.push_back(0);
  const auto n = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  out.append(payload);
  return out;
}

Result<std::string> Tvq(std::string_view command) {
  // The length fits in the one byte after "tvq", so 255 is the most; "e" becomes tvq, 0x01, e.
  if (command.size() >= 256) {
    return base::Fail(fmt::format("tvq command too long ({} bytes)", command.size()));
  }
  std::string out = "tvq";
  out.push_back(static_cast<char>(command.size()));
  out.append(command);
  return out;
}

// Checks run empty, then size, then NUL; the length is two bytes with the high byte first, unlike
// the QTLV header, so 300 becomes 0x01 0x2C.
Result<std::string> lenFrame(std::string_view prefix, std::string_view payload, size_t max) {
  if (payload.empty()) return base::Fail("empty payload");
  if (payload.size() > max) {
    return base::Fail(fmt::format("{} payload is {} bytes, max {}", prefix, payload.size(), max),
                      base::ErrorKind::TooLarge);
  }
  if (payload.find('\0') != std::string_view::npos) {
    return base::Fail(fmt::format("{} payload contains a NUL byte", prefix));
  }
  std::string out(prefix);
  out.push_back(static_cast<char>((payload.size() >> 8) & 0xFF));
  out.push_back(static_cast<char>(payload.size() & 0xFF));
  out.append(payload);
  return out;
}

Result<std::string> Cus(std::string_view payload) { return lenFrame("cus", payload, kCusMax); }
Result<std::string> Pcs(std::string_view payload) { return lenFrame("pcs", payload, kPcsMax); }

// 3 gives "93.0", 12 gives "912.0".
std::string ChangeProfile(int64_t n) { return fmt::format("9{}.0", n); }

std::string Marshal(const base::json::Value& v) {
  base::json::EncodeOptions o;
  o.escape_html = false;
  return base::json::Encode(v, o);
}

namespace {
// An optionally signed decimal integer after optional blanks; whatever follows is ignored.
bool leadingInt(std::string_view s, int64_t& out) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  s.remove_prefix(i);
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  if (n == 0) return false;
  uint64_t u = 0;
  // from_chars sees only the digits counted above, so its only failure here is a value past
  // uint64's range, such as twenty 9s.
  auto r = std::from_chars(s.data(), s.data() + n, u);
  if (r.ec != std::errc()) return false;
  if (neg) {
    if (u > uint64_t(INT64_MAX) + 1) return false;
    // The check above lets one more than INT64_MAX through, and the unsigned negation wraps
    // exactly that value to INT64_MIN.
    out = static_cast<int64_t>(0 - u);
  } else {
    if (u > uint64_t(INT64_MAX)) return false;
    out = static_cast<int64_t>(u);
  }
  return true;
}
}  // namespace

bool ParseReply(std::string_view line, Reply& out) {
  // Only CR, LF and NUL are removed from the end; trailing spaces stay in Raw.
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == '\0')) {
    line.remove_suffix(1);
  }
  // Reset so fields from an earlier parse never survive; Raw is filled before any check, so it is
  // set even when parsing fails.
  out = Reply{};
  out.Raw = std::string(line);
  // Any first character serves as the code: "v= 41" gives code v and value 41, while "=x" fails
  // because its second character is x.
  if (line.size() >= 2 && line[1] == '=') {
    out.Code = line[0];
    out.Value = std::string(base::TrimSpace(line.substr(2)));
    return true;
  }
  // Text before the first "tvq" and parts after the fourth are ignored: "junk tvq.k. -2x.+7.more"
  // gives key -2 and state 7.
  size_t at = line.find("tvq");
  if (at == std::string_view::npos) return false;
  auto parts = base::Split(line.substr(at), ".");
  if (parts.size() <= 3 || parts[1] != "k") return false;
  int64_t key, state;
  if (!leadingInt(parts[2], key) || !leadingInt(parts[3], state)) return false;
  out.Code = 'k';
  out.Key = key;
  out.State = state;
  return true;
}

bool safeName(std::string_view name) {
  // 5 to 67 bytes; with ".png" that leaves a stem of at most 63.
  if (name.size() < 5 || name.size() > 67) return false;
  auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  // The first byte must be an ASCII letter or digit, so a name cannot start with '.', '-' or '_'.
  if (!alnum(name[0])) return false;
  for (char c : name.substr(1)) {
    if (!(alnum(c) || c == '-' || c == '.' || c == '_')) return false;
  }
  return name.find("..") == std::string_view::npos;
}

bool SafePNGName(std::string_view name) {
  return name.size() >= 4 && name.substr(name.size() - 4) == ".png" && safeName(name);
}

}  // namespace vantorel::proto
