/*
 * Decodes mail headers for display. readHeader splits a header block into a map with lowercase
 * keys, joining folded lines. decodeHeader expands encoded words through decodeWord, base64Decode
 * and toUTF8. parseAddress runs AddrParser over one mailbox. senderOf chains these: it prefers the
 * display name, then the address, then the decoded raw text. Only utf-8, us-ascii and iso-8859-1
 * are converted, and any other charset in a word makes decodeHeader fail.
 */
#include "integ/mail_header.h"

#include <vector>

#include "base/text.h"

namespace vantorel::integ {

namespace {

// Only space and tab count here; CR and LF are handled by the callers.
bool isWSP(char c) { return c == ' ' || c == '\t'; }

// Strips trailing CR and LF so CRLF and LF lines read the same.
std::string_view trimLine(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Takes 6 bits per symbol and emits a byte each time 8 are available. For example, "TWE=" gives 77
// after T and W, then 97 after E, which is "Ma"; the 2 leftover bits are dropped.
std::optional<std::string> base64Decode(std::string_view s) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  size_t pad = 0;
  for (char c : s) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=') {
      ++pad;
      continue;
    } else
      return std::nullopt;
    // Any symbol after padding is refused.
    if (pad) return std::nullopt;
    // High bits lost when acc overflows are never read; each byte comes from the bits just below
    // the current count.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(char((acc >> bits) & 0xFF));
    }
  }
  // Length and padding are checked only after the loop, so a bad symbol fails first.
  if ((s.size() % 4) != 0 || pad > 2) return std::nullopt;
  return out;
}

// Bytes of a character set into UTF-8; nullopt for an unknown set.
std::optional<std::string> toUTF8(std::string_view charset, std::string_view bytes) {
  std::string cs = base::ToLowerASCII(charset);
  if (cs == "utf-8") return base::ToValidUTF8(bytes);
  // Bytes at 0x80 and above become U+FFFD.
  if (cs == "us-ascii") {
    std::string out;
    for (unsigned char c : bytes) {
      if (c < 0x80)
        out.push_back(char(c));
      else
        base::AppendRune(out, 0xFFFD);
    }
    return out;
  }
  if (cs == "iso-8859-1") {
    std::string out;
    // Latin-1 bytes equal their code points, so 0xE9 is appended as U+00E9.
    for (unsigned char c : bytes) base::AppendRune(out, c);
    return out;
  }
  return std::nullopt;
}

// NotAWord lets callers keep the text as written; only BadCharset makes decodeHeader fail.
enum class WordResult { NotAWord, Decoded, BadCharset };

// One "=?charset?enc?text?=" word.
WordResult decodeWord(std::string_view w, std::string& out) {
  // Eight is the smallest possible word: "=?", a one-letter charset, "?", the encoding letter,
  // "?", empty text and "?=".
  if (w.size() < 8 || w.substr(0, 2) != "=?" || w.substr(w.size() - 2) != "?=") {
    return WordResult::NotAWord;
  }
  std::string_view in = w.substr(2, w.size() - 4);
  size_t q1 = in.find('?');
  if (q1 == std::string_view::npos) return WordResult::NotAWord;
  size_t q2 = in.find('?', q1 + 1);
  // The encoding must be exactly one character between the first two question marks; the text
  // after them is not searched.
  if (q2 == std::string_view::npos || q2 != q1 + 2) return WordResult::NotAWord;
  std::string_view charset = in.substr(0, q1);
  // For example, "utf-8*en" is read as "utf-8".
  size_t star = charset.find('*');  // RFC 2231 language suffix
  if (star != std::string_view::npos) charset = charset.substr(0, star);
  char enc = in[q1 + 1];
  std::string_view text = in.substr(q2 + 1);
  if (charset.empty()) return WordResult::NotAWord;
  std::string bytes;
  if (enc == 'b' || enc == 'B') {
    auto d = base64Decode(text);
    if (!d) return WordResult::NotAWord;
    bytes = *d;
  } else if (enc == 'q' || enc == 'Q') {
    // Q text maps "_" to a space and "=XX" to one byte, so "caf=C3=A9" gives c a f 0xC3 0xA9; an
    // "=" with fewer than two characters after it is refused.
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '_') {
        bytes.push_back(' ');
      } else if (c == '=') {
        if (i + 2 >= text.size()) return WordResult::NotAWord;
        int h = base::HexDigitValue(text[i + 1]), l = base::HexDigitValue(text[i + 2]);
        if (h < 0 || l < 0) return WordResult::NotAWord;
        bytes.push_back(char(h * 16 + l));
        i += 2;
      } else {
        bytes.push_back(c);
      }
    }
  } else {
    return WordResult::NotAWord;
  }
  // The charset is checked only after the text decoded, so a bad encoding reports NotAWord, not
  // BadCharset.
  auto u = toUTF8(charset, bytes);
  if (!u) return WordResult::BadCharset;
  out = *u;
  return WordResult::Decoded;
}

}  // namespace

// Reads lines up to the first empty line or the end; a line starting with a space or tab continues
// the previous field with one space, e.g. "Subject: a\r\n  b" gives {"subject": "a b"}.
base::Result<std::map<std::string, std::string>> readHeader(std::string_view block) {
  std::map<std::string, std::string> out;
  std::string key, value;
  bool have = false;
  auto flush = [&] {
    // When a key repeats, its first value is kept and later ones are dropped.
    if (have && !out.count(key)) out[key] = value;
    have = false;
  };
  size_t pos = 0;
  while (pos < block.size()) {
    size_t nl = block.find('\n', pos);
    std::string_view line = trimLine(
        block.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    pos = nl == std::string_view::npos ? block.size() : nl + 1;
    // The empty line ends the header; the rest of the block is ignored.
    if (line.empty()) break;
    if (isWSP(line[0])) {
      if (!have) return base::Fail("malformed header continuation line");
      std::string_view more = base::TrimSpace(line);
      if (!more.empty()) {
        if (!value.empty()) value.push_back(' ');
        value.append(more);
      }
      continue;
    }
    // Stores the previous field before this line replaces key and value.
    flush();
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      return base::Fail("malformed header line: " + base::Quote(line));
    }
    std::string_view k = line.substr(0, colon);
    for (char c : k) {
      // Rejects control bytes, space, DEL and bytes above 0x7F whether char is signed or not,
      // since signed high bytes fall below ' '.
      if (c <= ' ' || c >= 127) return base::Fail("malformed header key: " + base::Quote(k));
    }
    key = base::ToLowerASCII(k);
    value = std::string(base::TrimSpace(line.substr(colon + 1)));
    have = true;
  }
  flush();
  return out;
}

// Words separated only by whitespace are joined without it, and other text stays as written; for
// example, "=?utf-8?q?a?= =?utf-8?q?b?= c" gives "ab c".
base::Result<std::string> decodeHeader(std::string_view text) {
  std::string out;
  size_t i = 0;
  bool lastWasWord = false;
  while (i < text.size()) {
    size_t start = text.find("=?", i);
    if (start == std::string_view::npos) break;
    // An encoded word ends at "?=" after its two inner question marks.
    size_t q1 = text.find('?', start + 2);
    size_t q2 = q1 == std::string_view::npos ? q1 : text.find('?', q1 + 1);
    size_t end = q2 == std::string_view::npos ? q2 : text.find("?=", q2 + 1);
    // With no closing "?=", the rest is copied unchanged after the loop.
    if (end == std::string_view::npos) break;
    std::string_view word = text.substr(start, end + 2 - start);
    std::string decoded;
    WordResult r = decodeWord(word, decoded);
    if (r == WordResult::BadCharset) return base::Fail("unhandled charset in encoded word");
    std::string_view between = text.substr(i, start - i);
    // Copies up to and including "=?" and resumes right after it, so a real word later in the text
    // is still found.
    if (r == WordResult::NotAWord) {
      out.append(between);
      out.append(text.substr(start, 2));
      i = start + 2;
      lastWasWord = false;
      continue;
    }
    // An empty gap also counts, so directly adjacent words join too.
    bool onlySpace = !between.empty() && base::TrimSpace(between).empty();
    if (!(lastWasWord && (onlySpace || between.empty()))) out.append(between);
    out += decoded;
    i = end + 2;
    lastWasWord = true;
  }
  out.append(text.substr(i));
  return out;
}

namespace {

// A small RFC 5322 reader for one mailbox.
class AddrParser {
 public:
  // Parses by consuming s_ from the front; the caller's text must outlive the parser, and copying
  // the parser saves a position to go back to.
  explicit AddrParser(std::string_view s) : s_(s) {}

  base::Result<MailAddress> mailbox() {
    skipCFWS();
    if (s_.empty()) return base::Fail("mail: no address");
    // A bare address?
    {
      AddrParser probe = *this;
      auto bare = probe.mailboxAddress();
      if (bare) {
        probe.skipCFWS();
        if (probe.s_.empty()) {
          *this = probe;
          return MailAddress{"", *bare};
        }
      }
    }
    std::string name;
    // Input starting with "<" has no display name.
    if (!s_.empty() && s_[0] != '<') {
      auto ph = phrase();
      if (!ph) return base::Fail(ph.error());
      name = *ph;
    }
    skipCFWS();
    if (s_.empty() || s_[0] != '<') return base::Fail("mail: no angle-addr");
    s_.remove_prefix(1);
    auto inner = mailboxAddress();
    if (!inner) return base::Fail(inner.error());
    if (s_.empty() || s_[0] != '>') return base::Fail("mail: unclosed angle-addr");
    s_.remove_prefix(1);
    skipCFWS();
    if (!s_.empty()) return base::Fail("mail: expected single address");
    return MailAddress{name, *inner};
  }

 private:
  static bool atext(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    if (static_cast<unsigned char>(c) >= 0x80) return true;  // UTF-8 in names and addresses
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
  }

  // Skips whitespace including CR and LF, and skips nested parenthesised comments; a backslash
  // hides the next character from the depth count.
  void skipCFWS() {
    for (;;) {
      while (!s_.empty() && (isWSP(s_[0]) || s_[0] == '\r' || s_[0] == '\n')) s_.remove_prefix(1);
      if (s_.empty() || s_[0] != '(') return;
      int depth = 0;
      size_t i = 0;
      for (; i < s_.size(); ++i) {
        if (s_[i] == '\\') {
          ++i;
        } else if (s_[i] == '(') {
          ++depth;
        } else if (s_[i] == ')') {
          if (--depth == 0) break;
        }
      }
      // The comment stays in place, so the next parse step fails on "(".
      if (depth != 0) return;  // unclosed comment: left for the caller to refuse
      s_.remove_prefix(i + 1);
    }
  }

  // With dot set, a leading, trailing or doubled dot is refused (e.g. "a..b"); nothing is consumed
  // on failure.
  std::optional<std::string> atom(bool dot) {
    size_t i = 0;
    while (i < s_.size() && (atext(s_[i]) || (dot && s_[i] == '.'))) ++i;
    if (i == 0) return std::nullopt;
    std::string a(s_.substr(0, i));
    if (dot && (a.front() == '.' || a.back() == '.' || a.find("..") != std::string::npos)) {
      return std::nullopt;
    }
    s_.remove_prefix(i);
    return a;
  }

  // Returns the contents without quotes and with escapes removed; an unterminated string consumes
  // nothing.
  std::optional<std::string> quoted() {
    if (s_.empty() || s_[0] != '"') return std::nullopt;
    std::string out;
    for (size_t i = 1; i < s_.size(); ++i) {
      char c = s_[i];
      if (c == '\\') {
        if (++i >= s_.size()) return std::nullopt;
        out.push_back(s_[i]);
      } else if (c == '"') {
        s_.remove_prefix(i + 1);
        return out;
      } else {
        out.push_back(c);
      }
    }
    return std::nullopt;
  }

  // Domain literals are kept with their brackets; a local part that is empty or holds characters
  // outside atext and "." is quoted again, e.g. a quoted "a b" gives "\"a b\"@x".
  base::Result<std::string> mailboxAddress() {
    skipCFWS();
    std::optional<std::string> local = !s_.empty() && s_[0] == '"' ? quoted() : atom(true);
    if (!local) return base::Fail("mail: invalid local part");
    skipCFWS();
    if (s_.empty() || s_[0] != '@') return base::Fail("mail: missing @ in address");
    s_.remove_prefix(1);
    skipCFWS();
    std::string domain;
    if (!s_.empty() && s_[0] == '[') {
      size_t e = s_.find(']');
      if (e == std::string_view::npos) return base::Fail("mail: unclosed domain literal");
      domain = std::string(s_.substr(0, e + 1));
      s_.remove_prefix(e + 1);
    } else {
      auto d = atom(true);
      if (!d) return base::Fail("mail: invalid domain");
      domain = *d;
    }
    skipCFWS();
    std::string lp = *local;
    bool needQuote = lp.empty();
    for (char c : lp) needQuote = needQuote || !(atext(c) || c == '.');
    if (needQuote) lp = "\"" + lp + "\"";
    return lp + "@" + domain;
  }

  // Collects words until one is neither quoted nor atext, such as "<". Adjacent encoded words are
  // glued together and the rest are joined by one space, so "=?utf-8?q?Ann?= =?utf-8?q?_Lee?="
  // gives "Ann Lee".
  base::Result<std::string> phrase() {
    std::vector<std::string> words;
    bool prevEncoded = false;
    for (;;) {
      skipCFWS();
      if (s_.empty()) break;
      std::string w;
      bool encoded = false;
      if (s_[0] == '"') {
        auto q = quoted();
        if (!q) return base::Fail("mail: unclosed quoted-string");
        w = *q;
      } else {
        // Atoms; dots are tolerated in display names as many mailers send them.
        auto a = atom(true);
        // A dot-atom with bad dots, such as "J.", is taken whole here so "J. Smith" still parses.
        if (!a) {
          size_t i = 0;
          while (i < s_.size() && (atext(s_[i]) || s_[i] == '.')) ++i;
          if (i == 0) break;
          a = std::string(s_.substr(0, i));
          s_.remove_prefix(i);
        }
        w = *a;
        std::string d;
        // An encoded word is all atext, so it arrives as one atom; one that does not decode stays
        // as written.
        if (decodeWord(w, d) == WordResult::Decoded) {
          w = d;
          encoded = true;
        }
      }
      if (prevEncoded && encoded && !words.empty()) {
        words.back() += w;
      } else {
        words.push_back(w);
      }
      prevEncoded = encoded;
    }
    if (words.empty()) return base::Fail("mail: missing word in phrase");
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
      if (i) out.push_back(' ');
      out += words[i];
    }
    return out;
  }

  std::string_view s_;
};

}  // namespace

// Accepts exactly one mailbox; anything left after it fails.
base::Result<MailAddress> parseAddress(std::string_view text) { return AddrParser(text).mailbox(); }

// Returns the display name, else the address, else the decoded raw text, else "" when that decode
// fails.
std::string senderOf(std::string_view from) {
  auto a = parseAddress(from);
  if (a) return a->Name.empty() ? a->Address : a->Name;
  auto d = decodeHeader(from);
  return d ? *d : std::string();
}

}  // namespace vantorel::integ
