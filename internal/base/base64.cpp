#include "base/base64.h"

#include <fmt/core.h>

#include <array>

namespace vantorel::base {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> decodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<uint8_t>(kAlphabet[i])] = int8_t(i);
  return t;
}

constexpr auto kDecode = decodeTable();

}  // namespace

std::string EncodeBase64(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v =
        uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (size_t rest = in.size() - i; rest > 0) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(in[i + 1])) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int have = 0;  // symbols in the current group
  int pad = 0;
  size_t pos = 0;
  const auto fail = [&](size_t at) {
    return Fail(fmt::format("illegal base64 data at input byte {}", at), ErrorKind::Invalid);
  };
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      if (have < 2) return fail(pos);
      ++pad;
      ++have;
      if (have == 4) {
        // acc holds the bits of the symbols before the padding.
        if (pad == 2) {
          out += char(acc >> 4);
        } else {
          out += char(acc >> 10);
          out += char(acc >> 2);
        }
        // Nothing but line breaks may follow the padding.
        for (size_t j = pos + 1; j < text.size(); ++j) {
          if (text[j] != '\r' && text[j] != '\n') return fail(j);
        }
        return out;
      }
      continue;
    }
    if (pad > 0) return fail(pos);
    const int8_t d = kDecode[static_cast<uint8_t>(c)];
    if (d < 0) return fail(pos);
    acc = acc << 6 | uint32_t(d);
    if (++have == 4) {
      out += char(acc >> 16);
      out += char(acc >> 8);
      out += char(acc);
      acc = 0;
      have = 0;
    }
  }
  if (have != 0) return fail(text.size());
  return out;
}

}  // namespace vantorel::base
