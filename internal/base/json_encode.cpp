// JSON encoding (the one encoder for the pad, plug-ins, files and replies) and the generic text
// form of a value.
#include <algorithm>
#include <array>

#include "base/json.h"
#include "base/text.h"

namespace vantorel::base::json {

namespace {
// ASCII bytes that go out as they are: 1 always, 2 unless HTML characters are escaped.
constexpr auto kPlain = [] {
  // Indexed by an ASCII byte: 0 marks the bytes that always need an escape (every control byte
  // below 0x20, the double quote and the backslash), 1 those copied as they are, and 2 the three
  // HTML characters. DEL (0x7f) is a 1.
  std::array<uint8_t, 128> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = 1;
  t['"'] = t['\\'] = 0;
  t['<'] = t['>'] = t['&'] = 2;
  return t;
}();

// Hands a text to emit as EncodeString writes it, quotes included: runs of bytes that go out as
// they are, and each escape. Writing and counting share it, so they never disagree.
template <class Emit>
void escapeString(std::string_view s, bool escape_html, Emit&& emit) {
  static const char* hex = "0123456789abcdef";
  emit(std::string_view("\"", 1));
  // Bytes from start up to i are a pending run not yet emitted. Plain bytes only advance i, so a
  // text with nothing to escape reaches emit in one piece between the quotes.
  size_t start = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (kPlain[c] == 1 || (kPlain[c] == 2 && !escape_html)) {
        ++i;
        continue;
      }
      // Flush the pending run before the escape, so the output keeps the text's order.
      emit(s.substr(start, i - start));
      switch (c) {
        case '"':
          emit("\\\"");
          break;
        case '\\':
          emit("\\\\");
          break;
        case '\n':
          emit("\\n");
          break;
        case '\r':
          emit("\\r");
          break;
        case '\t':
          emit("\\t");
          break;
        case '\b':
          emit("\\b");
          break;
        case '\f':
          emit("\\f");
          break;
        default: {
          const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
          emit(std::string_view(u, 6));
        }
      }
      ++i;
      start = i;
      continue;
    }
    Rune r = DecodeRune(s, i);
    if (!r.valid) {
      emit(s.substr(start, i - start));
      emit("\\ufffd");
      i += r.len;
      start = i;
      continue;
    }
    // U+2028 and U+2029 are escaped whatever escape_html says; other valid runes stay in the run
    // unescaped.
    if (r.cp == 0x2028 || r.cp == 0x2029) {
      emit(s.substr(start, i - start));
      emit(r.cp == 0x2028 ? "\\u2028" : "\\u2029");
      i += r.len;
      start = i;
      continue;
    }
    i += r.len;
  }
  emit(s.substr(start));
  emit(std::string_view("\"", 1));
}

}  // namespace

void EncodeString(std::string& out, std::string_view s, bool escape_html) {
  escapeString(s, escape_html, [&out](std::string_view part) { out.append(part); });
}

// Runs the same escapeString with a counter in place of an append, so the result equals the bytes
// EncodeString would add, and no buffer is built.
size_t EncodedSize(std::string_view s, bool escape_html) {
  size_t n = 0;
  escapeString(s, escape_html, [&n](std::string_view part) { n += part.size(); });
  return n;
}

// Integers print exactly through std::to_string. Doubles go through FormatFloatJSON, whose forms
// the tests pin: 100.0 as 100, 1e21 as 1e+21, NaN as null.
std::string NumberText(const Value& v) {
  if (v.IsInt()) return std::to_string(v.AsInt());
  return FormatFloatJSON(v.AsDouble());
}

namespace {

// Starts a pretty line: a newline, the prefix once, then the indent once per level. With prefix
// ">" and indent "\t" at depth 1 that gives "\n>\t".
void newline(std::string& out, const EncodeOptions& o, int depth) {
  out.push_back('\n');
  out += o.prefix;
  for (int i = 0; i < depth; ++i) out += o.indent;
}

void encode(std::string& out, const Value& v, const EncodeOptions& o, int depth) {
  // Either option turns pretty output on; a prefix alone breaks lines without indenting them.
  const bool pretty = !o.indent.empty() || !o.prefix.empty();
  switch (v.type()) {
    case Type::Null:
      out += "null";
      return;
    case Type::Bool:
      out += v.AsBool() ? "true" : "false";
      return;
    case Type::Int:
    case Type::Double:
      out += NumberText(v);
      return;
    case Type::String:
      EncodeString(out, v.AsString(), o.escape_html);
      return;
    case Type::Array: {
      const auto& a = v.AsArray();
      // Empty containers are written as [] or {} with no line break, in pretty mode too.
      if (a.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      for (size_t i = 0; i < a.size(); ++i) {
        if (i > 0) out.push_back(',');
        if (pretty) newline(out, o, depth + 1);
        encode(out, a[i], o, depth + 1);
      }
      if (pretty) newline(out, o, depth);
      out.push_back(']');
      return;
    }
    case Type::Object: {
      const auto& obj = v.AsObject();
      if (obj.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      auto member = [&](const Member& m) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) newline(out, o, depth + 1);
        EncodeString(out, m.key, o.escape_html);
        out.push_back(':');
        if (pretty) out.push_back(' ');
        encode(out, m.value, o, depth + 1);
      };
      // Records keep their member order. Every other object is written in ascending byte order of
      // its keys, so uppercase sorts first (B, a, b), and stable_sort keeps any equal keys in
      // their stored order.
      if (obj.IsRecord()) {
        // In their own order: no list to sort and allocate.
        for (const auto& m : obj) member(m);
      } else {
        std::vector<const Member*> order;
        order.reserve(obj.size());
        for (const auto& m : obj) order.push_back(&m);
        std::stable_sort(order.begin(), order.end(),
                         [](const Member* a, const Member* b) { return a->key < b->key; });
        for (const Member* m : order) member(*m);
      }
      if (pretty) newline(out, o, depth);
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

// Appends to out without clearing it.
void EncodeTo(std::string& out, const Value& v, const EncodeOptions& opts) {
  encode(out, v, opts, 0);
}

std::string Encode(const Value& v, const EncodeOptions& opts) {
  std::string out;
  encode(out, v, opts, 0);
  return out;
}

// --- generic printing ---

namespace {
// Builds a readable, unquoted text. Null is <nil>, strings go out raw and doubles go through
// FormatFloatG. Lists are space-separated items in brackets, and objects are map[key:value ...],
// always sorted by key, records included.
void generic(std::string& out, const Value& v, bool top) {
  switch (v.type()) {
    case Type::Null:
      out += "<nil>";
      return;
    case Type::Bool:
      out += v.AsBool() ? "true" : "false";
      return;
    case Type::Int:
      out += std::to_string(v.AsInt());
      return;
    case Type::Double:
      out += FormatFloatG(v.AsDouble());
      return;
    case Type::String:
      out += v.AsString();
      return;
    case Type::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.AsArray()) {
        if (!first) out.push_back(' ');
        first = false;
        generic(out, e, false);
      }
      out.push_back(']');
      return;
    }
    case Type::Object: {
      std::vector<const Member*> order;
      for (const auto& m : v.AsObject()) order.push_back(&m);
      std::stable_sort(order.begin(), order.end(),
                       [](const Member* a, const Member* b) { return a->key < b->key; });
      out += "map[";
      bool first = true;
      for (const Member* m : order) {
        if (!first) out.push_back(' ');
        first = false;
        out += m->key;
        out.push_back(':');
        generic(out, m->value, false);
      }
      out.push_back(']');
      return;
    }
  }
  (void)top;
}
}  // namespace

std::string GenericText(const Value& v) {
  std::string out;
  generic(out, v, true);
  return out;
}

}  // namespace vantorel::base::json
