// The JSON parser: byte offsets, a depth limit and readable errors.
#include "base/json.h"

#include <fmt/core.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "base/text.h"

namespace vantorel::base::json {

namespace {

// Names a byte for messages in single quotes, using Quote's escaped form with Quote's own outer
// quotes cut off, so a newline shows as '\n'. The two quote characters are spelled out by hand.
std::string quoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string q = Quote(std::string_view(reinterpret_cast<const char*>(&c), 1));
  return "'" + q.substr(1, q.size() - 2) + "'";
}

// A recursive-descent reader over one text. pos_ is the cursor, and every step returns false on
// failure. The first failure is recorded for error() to package, and Parse calls Run once.
class Parser {
 public:
  Parser(std::string_view s, const ParseOptions& o) : s_(s), o_(o) {}

  // Whitespace is allowed around the top-level value. Anything else after it fails unless
  // allow_trailing is set, in which case reading stops at the value's end.
  Result<Value> Run() {
    skipSpace();
    Value v;
    if (!value(v, 0)) return Fail(error());
    skipSpace();
    if (pos_ < s_.size() && !o_.allow_trailing) {
      fail(fmt::format("invalid character {} after top-level value", quoteChar(cur())), pos_);
      return Fail(error());
    }
    return v;
  }

 private:
  // Precondition: not at the end; each caller checks eof first.
  unsigned char cur() const { return static_cast<unsigned char>(s_[pos_]); }
  bool eof() const { return pos_ >= s_.size(); }

  // Skips only the four whitespace bytes JSON allows; anything else ends the skip.
  void skipSpace() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else {
        break;
      }
    }
  }

  // The reader's words and where it stopped; the text names the offset unless at the end.
  bool fail(std::string desc, size_t at, bool name_offset = true,
            DecodeError::Bound bound = DecodeError::Bound::None, size_t limit = 0) {
    // Keeps only the first failure: a later call returns false without replacing it. The
    // description is stored without the offset, so callers can count lines and columns. Only the
    // value bound makes the kind TooLarge.
    if (!err_.empty()) return false;
    err_ = name_offset ? fmt::format("{} at offset {}", desc, at) : desc;
    auto d = std::make_shared<DecodeError>();
    d->kind = DecodeError::Kind::Syntax;
    d->offset = at;
    d->description = std::move(desc);
    d->bound = bound;
    d->limit = limit;
    detail_ = std::move(d);
    kind_ = bound == DecodeError::Bound::Values ? ErrorKind::TooLarge : ErrorKind::Invalid;
    return false;
  }
  // Points at the text's length but leaves the offset out of the message, which then reads the
  // same wherever the input stopped.
  bool unexpectedEnd() { return fail("unexpected end of JSON input", s_.size(), false); }
  bool badChar(std::string_view context) {
    return fail(fmt::format("invalid character {} {}", quoteChar(cur()), context), pos_);
  }
  Error error() {
    Error e(std::move(err_), kind_);
    e.SetDetail(std::move(detail_));
    return e;
  }

  bool value(Value& out, size_t depth) {
    if (eof()) return unexpectedEnd();
    // Every value is counted as it begins, containers included; keys are read by string() and are
    // not counted. With max 100, a list of 100 zeros fails at the 100th zero, the 101st value, at
    // offset 199.
    if (o_.max_values != 0 && ++values_ > o_.max_values) {
      return fail("exceeded max values", pos_, true, DecodeError::Bound::Values, o_.max_values);
    }
    // The offset is held in 32 bits, so positions past UINT32_MAX all read as UINT32_MAX.
    const uint32_t at = static_cast<uint32_t>(std::min<size_t>(pos_, UINT32_MAX));
    unsigned char c = cur();
    bool ok;
    switch (c) {
      case '{':
        // Only containers go one level deeper; their members are read at the container's depth.
        ok = object(out, depth + 1);
        break;
      case '[':
        ok = array(out, depth + 1);
        break;
      case '"': {
        std::string s;
        ok = string(s);
        if (ok) out = Value(std::move(s));
        break;
      }
      case 't':
        ok = literal("true", Value(true), out);
        break;
      case 'f':
        ok = literal("false", Value(false), out);
        break;
      case 'n':
        ok = literal("null", Value(), out);
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          ok = number(out);
        } else {
          return badChar("looking for beginning of value");
        }
    }
    // The value's offset is the byte where it began, set only after the value has been built.
    if (ok) out.SetOffset(at);
    return ok;
  }

  // Compares byte by byte, so "tru" ends in unexpectedEnd. What follows the word is left to the
  // caller, so "truex" fails at the x.
  bool literal(std::string_view word, Value v, Value& out) {
    for (size_t i = 0; i < word.size(); ++i) {
      if (eof()) return unexpectedEnd();
      if (s_[pos_] != word[i])
        return badChar(fmt::format("in literal {} (expecting {})", word,
                                   quoteChar(static_cast<unsigned char>(word[i]))));
      ++pos_;
    }
    out = std::move(v);
    return true;
  }

  // At least one digit is required, so "1." and "1e" fail here.
  bool digits() {
    if (eof()) return unexpectedEnd();
    if (!(cur() >= '0' && cur() <= '9')) return badChar("in numeric literal");
    while (!eof() && cur() >= '0' && cur() <= '9') ++pos_;
    return true;
  }

  // Follows JSON's number grammar: a leading 0 takes no more digits, so "01" ends at 0 and the 1
  // fails as trailing text. A literal with no fraction or exponent is tried as int64 first, so
  // "-0" becomes integer 0. One too large for int64 falls through to a double.
  bool number(Value& out) {
    size_t start = pos_;
    bool integer = true;
    if (cur() == '-') {
      ++pos_;
      if (eof()) return unexpectedEnd();
    }
    if (cur() == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (!eof() && cur() == '.') {
      integer = false;
      ++pos_;
      if (!digits()) return false;
    }
    if (!eof() && (cur() == 'e' || cur() == 'E')) {
      integer = false;
      ++pos_;
      if (!eof() && (cur() == '+' || cur() == '-')) ++pos_;
      if (!digits()) return false;
    }
    std::string_view lit = s_.substr(start, pos_ - start);
    if (integer) {
      int64_t i = 0;
      auto r = std::from_chars(lit.data(), lit.data() + lit.size(), i);
      if (r.ec == std::errc() && r.ptr == lit.data() + lit.size()) {
        out = Value(i);
        return true;
      }
    }
    double d = 0;
    auto r = std::from_chars(lit.data(), lit.data() + lit.size(), d);
    // Out of range with no exponent, or with a non-negative one, is an overflow and fails at the
    // number's start ("1e999" at offset 0). With a negative exponent it is an underflow and reads
    // as 0, as "1e-999" does.
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow to zero is harmless; overflow is not a number we can hold.
      bool huge = false;
      size_t e = lit.find_first_of("eE");
      if (e == std::string_view::npos || (e + 1 < lit.size() && lit[e + 1] != '-')) huge = true;
      if (huge) {
        pos_ = start;
        return fail(fmt::format("number {} out of range", lit), start);
      }
      d = 0;
    } else if (r.ec != std::errc()) {
      // pos_ goes back so the error offset names the number's first byte.
      pos_ = start;
      return fail(fmt::format("bad number {}", lit), start);
    }
    out = Value(d);
    return true;
  }

  // Returns the value of four hex digits, 0 to 0xFFFF, or -1 after recording the failure. Fewer
  // than four bytes left is an unexpected end; a non-hex byte is an invalid character at its own
  // offset.
  int hex4() {
    if (pos_ + 4 > s_.size()) {
      pos_ = s_.size();
      unexpectedEnd();
      return -1;
    }
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      unsigned char c = cur();
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else {
        badChar("in \\u hexadecimal character escape");
        return -1;
      }
      v = v * 16 + d;
      ++pos_;
    }
    return v;
  }

  // Bytes that need no work are copied in runs from start to pos_, and escapes decode into out.
  // Raw bytes below 0x20 are refused. Invalid UTF-8 is replaced by the three bytes of U+FFFD, and
  // valid multibyte runes are kept as they are.
  bool string(std::string& out) {
    ++pos_;  // opening quote
    size_t start = pos_;
    for (;;) {
      if (eof()) return unexpectedEnd();
      unsigned char c = cur();
      if (c == '"') {
        out.append(s_.substr(start, pos_ - start));
        ++pos_;
        return true;
      }
      if (c < 0x20) return badChar("in string literal");
      if (c == '\\') {
        out.append(s_.substr(start, pos_ - start));
        ++pos_;
        if (eof()) return unexpectedEnd();
        char e = s_[pos_];
        ++pos_;
        switch (e) {
          case '"':
            out.push_back('"');
            break;
          case '\\':
            out.push_back('\\');
            break;
          case '/':
            out.push_back('/');
            break;
          case 'b':
            out.push_back('\b');
            break;
          case 'f':
            out.push_back('\f');
            break;
          case 'n':
            out.push_back('\n');
            break;
          case 'r':
            out.push_back('\r');
            break;
          case 't':
            out.push_back('\t');
            break;
          case 'u': {
            int cp = hex4();
            if (cp < 0) return false;
            if (cp >= 0xD800 && cp < 0xDC00) {
              // A high surrogate needs its low half right after it.
              if (pos_ + 6 <= s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
                size_t save = pos_;
                pos_ += 2;
                int lo = hex4();
                if (lo < 0) return false;
                if (lo >= 0xDC00 && lo < 0xE000) {
                  AppendRune(out, char32_t(0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00)));
                  break;
                }
                // Not a low half: rewind so the second escape is read again on its own, and the
                // high half becomes U+FFFD.
                pos_ = save;
              }
              AppendRune(out, 0xFFFD);
            } else if (cp >= 0xDC00 && cp < 0xE000) {
              // A low half with no high half before it is replaced as well.
              AppendRune(out, 0xFFFD);
            } else {
              AppendRune(out, char32_t(cp));
            }
            break;
          }
          default:
            // Step back so the error offset names the escape letter: "\q" inside a string at the
            // start of the text reports offset 2.
            --pos_;
            return badChar("in string escape code");
        }
        start = pos_;
        continue;
      }
      if (c < 0x80) {
        ++pos_;
        continue;
      }
      Rune r = DecodeRune(s_, pos_);
      if (!r.valid) {
        out.append(s_.substr(start, pos_ - start));
        out += "\xEF\xBF\xBD";
        pos_ += r.len;
        start = pos_;
        continue;
      }
      pos_ += r.len;
    }
  }

  // depth counts open containers, the top one being 1. With max_depth 200, the 201st '[' fails, at
  // offset 200 in a run of them.
  bool depthOk(size_t depth) {
    if (depth > o_.max_depth) {
      return fail("exceeded max depth", pos_, true, DecodeError::Bound::Depth, o_.max_depth);
    }
    return true;
  }

  bool array(Value& out, size_t depth) {
    if (!depthOk(depth)) return false;
    ++pos_;
    Array a;
    skipSpace();
    if (eof()) return unexpectedEnd();
    if (cur() == ']') {
      ++pos_;
      out = Value(std::move(a));
      return true;
    }
    for (;;) {
      skipSpace();
      Value v;
      if (!value(v, depth)) return false;
      a.push_back(std::move(v));
      skipSpace();
      if (eof()) return unexpectedEnd();
      if (cur() == ',') {
        ++pos_;
        continue;
      }
      if (cur() == ']') {
        ++pos_;
        out = Value(std::move(a));
        return true;
      }
      return badChar("after array element");
    }
  }

  bool object(Value& out, size_t depth) {
    if (!depthOk(depth)) return false;
    ++pos_;
    std::vector<Member> members;
    skipSpace();
    if (eof()) return unexpectedEnd();
    if (cur() == '}') {
      ++pos_;
      out = Value(Object());
      return true;
    }
    for (;;) {
      skipSpace();
      if (eof()) return unexpectedEnd();
      if (cur() != '"') return badChar("looking for beginning of object key string");
      std::string key;
      if (!string(key)) return false;
      skipSpace();
      if (eof()) return unexpectedEnd();
      if (cur() != ':') return badChar("after object key");
      ++pos_;
      skipSpace();
      Value v;
      if (!value(v, depth)) return false;
      members.push_back(Member{std::move(key), std::move(v)});
      skipSpace();
      if (eof()) return unexpectedEnd();
      if (cur() == ',') {
        ++pos_;
        continue;
      }
      if (cur() == '}') {
        ++pos_;
        out = Value(collect(members));
        return true;
      }
      return badChar("after object key:value pair");
    }
  }

  // The members in order of first appearance, each with the last value given for its key.
  // Large objects find their duplicates by sorting, so many keys cost n log n, not n².
  static Object collect(std::vector<Member>& members) {
    Object o;
    // Up to 16 members are handled by Set one at a time. Beyond that, a stable sort of indices by
    // key puts each group of equal keys in order of appearance.
    if (members.size() <= 16) {
      for (Member& m : members) o.Set(std::move(m.key), std::move(m.value));
      return o;
    }
    std::vector<size_t> order(members.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return members[a].key < members[b].key; });
    std::vector<bool> dropped(members.size(), false);
    for (size_t i = 0; i < order.size();) {
      size_t j = i + 1;
      while (j < order.size() && members[order[j]].key == members[order[i]].key) ++j;
      if (j - i > 1) {
        // Stable sort: order[i] is the first appearance, order[j - 1] the last.
        members[order[i]].value = std::move(members[order[j - 1]].value);
        // The later copies are dropped; the first keeps its place and now holds the last value.
        // For keys a, b, a, the group {0, 2} leaves a with the third member's value, still ahead
        // of b.
        for (size_t k = i + 1; k < j; ++k) dropped[order[k]] = true;
      }
      i = j;
    }
    // Walking members in their original order keeps first-appearance order; Append is used because
    // each key now occurs once.
    for (size_t i = 0; i < members.size(); ++i) {
      if (!dropped[i]) o.Append(std::move(members[i].key), std::move(members[i].value));
    }
    return o;
  }

  // A view: the text must outlive the Parser, which Parse ensures by running it within the call.
  std::string_view s_;
  ParseOptions o_;
  size_t pos_ = 0;
  size_t values_ = 0;  // values begun so far, for max_values
  std::string err_;
  ErrorKind kind_ = ErrorKind::Invalid;
  std::shared_ptr<DecodeError> detail_;
};

}  // namespace

Result<Value> Parse(std::string_view text, const ParseOptions& opts) {
  return Parser(text, opts).Run();
}

}  // namespace vantorel::base::json
