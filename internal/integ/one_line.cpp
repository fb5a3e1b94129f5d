#include "integ/one_line.h"

#include "base/text.h"

namespace vantorel::integ {

namespace {

// Unicode white space, as the agent tools' texts may carry any of it.
bool isSpace(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::string oneLine(std::string_view text, size_t n) {
  std::string out;
  out.reserve(text.size());
  size_t count = 0;
  bool gap = false;
  for (size_t i = 0; i < text.size();) {
    base::Rune r = base::DecodeRune(text, i);
    if (isSpace(r.cp)) {
      gap = !out.empty();
    } else {
      if (gap) {
        out.push_back(' ');
        ++count;
        gap = false;
      }
      out.append(text.substr(i, r.len));
      ++count;
    }
    i += r.len;
  }
  if (count <= n) return out;
  if (n == 0) return "";
  std::string cut;
  size_t kept = 0;
  for (size_t i = 0; i < out.size() && kept < n - 1;) {
    base::Rune r = base::DecodeRune(out, i);
    cut.append(out, i, r.len);
    i += r.len;
    ++kept;
  }
  return cut + "…";
}

}  // namespace vantorel::integ
