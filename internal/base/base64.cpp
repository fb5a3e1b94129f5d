/*
 * Standard Base64 with '=' padding. Encoding packs each three input bytes into 24 bits and emits
 * four 6-bit alphabet characters; one or two leftover bytes are padded. Decoding maps each
 * character through a reverse table built at compile time and gathers groups of four, skipping CR
 * and LF. It refuses foreign characters, misplaced padding, nonzero bits that padding drops,
 * anything after a padded group and an unfinished last group, and each error carries the offset of
 * the offending byte.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace vantorel::base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the alphabet maps to -1, '=' and line breaks included. The decoder handles
// those before it looks a character up.
constexpr std::array<int8_t, 256> reverseTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[uint8_t(kAlphabet[i])] = int8_t(i);
  return t;
}
constexpr auto kReverse = reverseTable();

Error corrupt(size_t at) {
  return Error("illegal base64 data at input byte " + std::to_string(at), ErrorKind::Invalid);
}

}  // namespace

std::string EncodeBase64(std::string_view in) {
  std::string out;
  // Four characters per started group of three: 4 bytes give (4+2)/3*4 = 8.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 |
                       uint32_t(uint8_t(in[i + 2]));
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  // Trace for "fo": rest is 2, and v = 'f'<<16 | 'o'<<8 yields "Zm8" plus one '='. A single byte
  // gets two '='.
  const size_t rest = in.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(in[i + 1])) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t quad[4];
  size_t qn = 0;
  size_t pad = 0;
  // Offset of the group's first character, used to point at the character whose low bits are
  // nonzero.
  size_t qstart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (qn == 0) qstart = i;
    if (pad > 0) {
      // After padding only more padding may complete the group.
      if (c != '=' || qn == 0) return Fail(corrupt(i));
      ++pad;
      ++qn;
    } else if (c == '=') {
      // A group needs two data characters before any '=', so "Z===" fails at offset 1.
      if (qn < 2) return Fail(corrupt(i));
      pad = 1;
      ++qn;
    } else {
      const int8_t v = kReverse[uint8_t(c)];
      if (v < 0) return Fail(corrupt(i));
      quad[qn++] = uint32_t(v);
    }
    if (qn == 4) {
      // Data characters in the group: 4 give three bytes, 3 give two and 2 give one.
      const size_t data = 4 - pad;
      uint32_t v = 0;
      for (size_t k = 0; k < 4; ++k) v = v << 6 | (k < data ? quad[k] : 0);
      out += char(v >> 16 & 255);
      if (data >= 3) out += char(v >> 8 & 255);
      if (data == 4) out += char(v & 255);
      // Bits that padding drops must be zero in the strict form.
      if ((data == 2 && (quad[1] & 15) != 0) || (data == 3 && (quad[2] & 3) != 0)) {
        return Fail(corrupt(qstart + data - 1));
      }
      qn = 0;
      if (pad > 0) {
        // After a padded group only line breaks may follow, so "Zm8=Zm8=" fails at offset 4.
        for (size_t j = i + 1; j < text.size(); ++j) {
          if (text[j] != '\r' && text[j] != '\n') return Fail(corrupt(j));
        }
        return out;
      }
    }
  }
  // A leftover part-group reports the end of the text: "Zm9" fails at offset 3.
  if (qn != 0) return Fail(corrupt(text.size()));
  return out;
}

}  // namespace vantorel::base
