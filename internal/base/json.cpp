#include "base/json.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/text.h"

namespace vantorel::base::json {

// --- Object ---

Object::Object() = default;
Object::Object(bool record) : record_(record) {}
Object::~Object() = default;
Object::Object(const Object&) = default;
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(const Object&) = default;
Object& Object::operator=(Object&&) noexcept = default;
const std::vector<Member>& Object::Members() const { return items_; }

const Value* Object::Find(std::string_view key) const {
  for (const auto& m : items_) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

Value* Object::Find(std::string_view key) {
  for (auto& m : items_) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

const Value* Object::FindFold(std::string_view key) const {
  if (const Value* v = Find(key)) return v;
  for (const auto& m : items_) {
    if (EqualFoldASCII(m.key, key)) return &m.value;
  }
  return nullptr;
}

Value& Object::Set(std::string key, Value v) {
  if (Value* old = Find(key)) {
    *old = std::move(v);
    return *old;
  }
  return Append(std::move(key), std::move(v));
}

Value& Object::Append(std::string key, Value v) {
  items_.push_back(Member{std::move(key), std::move(v)});
  return items_.back().value;
}

bool Object::Erase(std::string_view key) {
  auto it =
      std::find_if(items_.begin(), items_.end(), [&](const Member& m) { return m.key == key; });
  if (it == items_.end()) return false;
  items_.erase(it);
  return true;
}

size_t Object::size() const { return items_.size(); }
bool Object::empty() const { return items_.empty(); }
std::vector<Member>::const_iterator Object::begin() const { return items_.begin(); }
std::vector<Member>::const_iterator Object::end() const { return items_.end(); }
std::vector<Member>::iterator Object::begin() { return items_.begin(); }
std::vector<Member>::iterator Object::end() { return items_.end(); }

bool Object::operator==(const Object& o) const {
  // Member order does not matter for equality.
  if (items_.size() != o.items_.size()) return false;
  for (const auto& m : items_) {
    const Value* other = o.Find(m.key);
    if (other == nullptr || !(m.value == *other)) return false;
  }
  return true;
}

// --- Value ---

double Value::AsDouble() const {
  if (type() == Type::Int) return static_cast<double>(std::get<int64_t>(v_));
  return std::get<double>(v_);
}

const Value* Value::Find(std::string_view key) const {
  if (!IsObject()) return nullptr;
  return AsObject().Find(key);
}

bool Value::operator==(const Value& o) const {
  if (IsNumber() && o.IsNumber()) {
    if (IsInt() && o.IsInt()) return AsInt() == o.AsInt();
    return AsDouble() == o.AsDouble();  // NaN is never equal
  }
  if (type() != o.type()) return false;
  switch (type()) {
    case Type::Null:
      return true;
    case Type::Bool:
      return AsBool() == o.AsBool();
    case Type::String:
      return AsString() == o.AsString();
    case Type::Array:
      return AsArray() == o.AsArray();
    case Type::Object:
      return AsObject() == o.AsObject();
    default:
      return false;
  }
}

namespace {
Value build(std::initializer_list<std::pair<std::string_view, Value>> members, bool record) {
  Object o(record);
  for (const auto& [k, v] : members) o.Set(std::string(k), v);
  return Value(std::move(o));
}
}  // namespace

Value Record(std::initializer_list<std::pair<std::string_view, Value>> members) {
  return build(members, true);
}
Value Map(std::initializer_list<std::pair<std::string_view, Value>> members) {
  return build(members, false);
}

Value Strings(const std::vector<std::string>& v) {
  Array a;
  a.reserve(v.size());
  for (const auto& x : v) a.emplace_back(x);
  return Value(std::move(a));
}

// --- encoding ---

void EncodeString(std::string& out, std::string_view s, bool escape_html) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  size_t start = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      bool plain = c >= 0x20 && c != '"' && c != '\\' &&
                   !(escape_html && (c == '<' || c == '>' || c == '&'));
      if (plain) {
        ++i;
        continue;
      }
      out.append(s.substr(start, i - start));
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
      }
      ++i;
      start = i;
      continue;
    }
    Rune r = DecodeRune(s, i);
    if (!r.valid) {
      out.append(s.substr(start, i - start));
      out += "\\ufffd";
      i += r.len;
      start = i;
      continue;
    }
    if (r.cp == 0x2028 || r.cp == 0x2029) {
      out.append(s.substr(start, i - start));
      out += r.cp == 0x2028 ? "\\u2028" : "\\u2029";
      i += r.len;
      start = i;
      continue;
    }
    i += r.len;
  }
  out.append(s.substr(start));
  out.push_back('"');
}

std::string NumberText(const Value& v) {
  if (v.IsInt()) return std::to_string(v.AsInt());
  return FormatFloatJSON(v.AsDouble());
}

namespace {

void newline(std::string& out, const EncodeOptions& o, int depth) {
  out.push_back('\n');
  out += o.prefix;
  for (int i = 0; i < depth; ++i) out += o.indent;
}

void encode(std::string& out, const Value& v, const EncodeOptions& o, int depth) {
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
      std::vector<const Member*> order;
      order.reserve(obj.size());
      for (const auto& m : obj) order.push_back(&m);
      if (!obj.IsRecord()) {
        std::stable_sort(order.begin(), order.end(),
                         [](const Member* a, const Member* b) { return a->key < b->key; });
      }
      out.push_back('{');
      bool first = true;
      for (const Member* m : order) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) newline(out, o, depth + 1);
        EncodeString(out, m->key, o.escape_html);
        out.push_back(':');
        if (pretty) out.push_back(' ');
        encode(out, m->value, o, depth + 1);
      }
      if (pretty) newline(out, o, depth);
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

void EncodeTo(std::string& out, const Value& v, const EncodeOptions& opts) {
  encode(out, v, opts, 0);
}

std::string Encode(const Value& v, const EncodeOptions& opts) {
  std::string out;
  encode(out, v, opts, 0);
  return out;
}

// --- parsing ---

namespace {

std::string quoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string q = Quote(std::string_view(reinterpret_cast<const char*>(&c), 1));
  return "'" + q.substr(1, q.size() - 2) + "'";
}

class Parser {
 public:
  Parser(std::string_view s, const ParseOptions& o) : s_(s), o_(o) {}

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
  unsigned char cur() const { return static_cast<unsigned char>(s_[pos_]); }
  bool eof() const { return pos_ >= s_.size(); }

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
  bool fail(std::string desc, size_t at, bool name_offset = true) {
    if (!err_.empty()) return false;
    err_ = name_offset ? fmt::format("{} at offset {}", desc, at) : desc;
    auto d = std::make_shared<DecodeError>();
    d->kind = DecodeError::Kind::Syntax;
    d->offset = at;
    d->description = std::move(desc);
    detail_ = std::move(d);
    return false;
  }
  bool unexpectedEnd() { return fail("unexpected end of JSON input", s_.size(), false); }
  bool badChar(std::string_view context) {
    return fail(fmt::format("invalid character {} {}", quoteChar(cur()), context), pos_);
  }
  Error error() {
    Error e(std::move(err_), ErrorKind::Invalid);
    e.SetDetail(std::move(detail_));
    return e;
  }

  bool value(Value& out, size_t depth) {
    if (eof()) return unexpectedEnd();
    const uint32_t at = static_cast<uint32_t>(std::min<size_t>(pos_, UINT32_MAX));
    unsigned char c = cur();
    bool ok;
    switch (c) {
      case '{':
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
    if (ok) out.SetOffset(at);
    return ok;
  }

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

  bool digits() {
    if (eof()) return unexpectedEnd();
    if (!(cur() >= '0' && cur() <= '9')) return badChar("in numeric literal");
    while (!eof() && cur() >= '0' && cur() <= '9') ++pos_;
    return true;
  }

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
      pos_ = start;
      return fail(fmt::format("bad number {}", lit), start);
    }
    out = Value(d);
    return true;
  }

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
                pos_ = save;
              }
              AppendRune(out, 0xFFFD);
            } else if (cp >= 0xDC00 && cp < 0xE000) {
              AppendRune(out, 0xFFFD);
            } else {
              AppendRune(out, char32_t(cp));
            }
            break;
          }
          default:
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

  bool depthOk(size_t depth) {
    if (depth > o_.max_depth) {
      return fail("exceeded max depth", pos_);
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
        for (size_t k = i + 1; k < j; ++k) dropped[order[k]] = true;
      }
      i = j;
    }
    for (size_t i = 0; i < members.size(); ++i) {
      if (!dropped[i]) o.Append(std::move(members[i].key), std::move(members[i].value));
    }
    return o;
  }

  std::string_view s_;
  ParseOptions o_;
  size_t pos_ = 0;
  std::string err_;
  std::shared_ptr<DecodeError> detail_;
};

}  // namespace

Result<Value> Parse(std::string_view text, const ParseOptions& opts) {
  return Parser(text, opts).Run();
}

// --- paths and field reading ---

std::string JoinPath(std::string_view parent, std::string_view key) {
  if (parent.empty()) return std::string(key);
  std::string out(parent);
  out.push_back('.');
  out.append(key);
  return out;
}

std::string IndexPath(std::string_view parent, size_t index) {
  return fmt::format("{}[{}]", parent, index);
}

std::string_view KindName(const Value& v) {
  switch (v.type()) {
    case Type::Null:
      return "null";
    case Type::Bool:
      return "bool";
    case Type::Int:
    case Type::Double:
      return "number";
    case Type::String:
      return "string";
    case Type::Array:
      return "array";
    case Type::Object:
      return "object";
  }
  return "value";
}

TypeDesc TypeDesc::FromWords(std::string_view want) {
  if (want == "a string") return Of(Kind::Text);
  if (want == "true or false") return Of(Kind::Bool);
  if (want == "a number" || want == "an integer" || want == "a non-negative integer") {
    return Of(Kind::Number);
  }
  if (want == "an object") return Of(Kind::Object);
  if (want == "an array") return ListOf(Named("value"));
  return Named(std::string(want));
}

std::string FieldPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '[') {
      size_t j = path.find(']', i);
      if (j != std::string_view::npos) {
        i = j;
        continue;
      }
    }
    out.push_back(path[i]);
  }
  return out;
}

const DecodeError* DecodeErrorOf(const Error& e) { return e.Detail<DecodeError>(); }

Error TypeError(std::string_view path, const Value& got, std::string_view want) {
  return TypeError(path, got, want, TypeDesc::FromWords(want));
}

Error TypeError(std::string_view path, const Value& got, std::string_view want,
                const TypeDesc& expected) {
  std::string what(KindName(got));
  if (got.IsNumber()) what += " " + NumberText(got);
  if (got.IsBool()) what += got.AsBool() ? " true" : " false";
  std::string where = path.empty() ? std::string("value") : std::string(path);
  std::string msg = fmt::format("{}: expected {}, got {}", where, want, what);
  if (got.Offset() > 0) msg += fmt::format(" (offset {})", got.Offset());
  auto d = std::make_shared<DecodeError>();
  d->kind = DecodeError::Kind::Type;
  d->offset = got.Offset();
  d->field = FieldPath(path);
  d->expected = expected;
  d->found = std::string(KindName(got));
  Error e(std::move(msg), ErrorKind::Invalid);
  e.SetDetail(std::move(d));
  return e;
}

Fields::Fields(const Value& obj, std::string path) : obj_(&obj), path_(std::move(path)) {
  if (!obj.IsObject() && !obj.IsNull()) err_ = TypeError(path_, obj, "an object");
}

Presence Fields::Has(std::string_view key) const {
  if (!obj_->IsObject()) return Presence::Absent;
  const Value* v = obj_->AsObject().FindFold(key);
  if (v == nullptr) return Presence::Absent;
  return v->IsNull() ? Presence::Null : Presence::Present;
}

const Value* Fields::Raw(std::string_view key) const {
  if (!obj_->IsObject()) return nullptr;
  return obj_->AsObject().FindFold(key);
}

const Value* Fields::member(std::string_view key) {
  if (!ok()) return nullptr;
  const Value* v = Raw(key);
  if (v == nullptr || v->IsNull()) return nullptr;
  return v;
}

Fields& Fields::typeError(std::string_view key, const Value& v, std::string_view want) {
  if (ok()) err_ = TypeError(JoinPath(path_, key), v, want);
  return *this;
}

Fields& Fields::typeError(std::string_view key, const Value& v, std::string_view want,
                          const TypeDesc& expected) {
  if (ok()) err_ = TypeError(JoinPath(path_, key), v, want, expected);
  return *this;
}

Fields& Fields::Get(std::string_view key, std::string& out) {
  const Value* v = member(key);
  if (v == nullptr) return *this;
  if (!v->IsString()) return typeError(key, *v, "a string");
  out = v->AsString();
  return *this;
}

Fields& Fields::Get(std::string_view key, bool& out) {
  const Value* v = member(key);
  if (v == nullptr) return *this;
  if (!v->IsBool()) return typeError(key, *v, "true or false");
  out = v->AsBool();
  return *this;
}

Fields& Fields::Get(std::string_view key, double& out) {
  const Value* v = member(key);
  if (v == nullptr) return *this;
  if (!v->IsNumber()) return typeError(key, *v, "a number");
  out = v->AsDouble();
  return *this;
}

Fields& Fields::Get(std::string_view key, float& out) {
  double d = out;
  Get(key, d);
  out = static_cast<float>(d);
  return *this;
}

namespace {
template <class I>
bool intFrom(const Value& v, I& out) {
  if (!v.IsInt()) return false;
  int64_t i = v.AsInt();
  if (i < static_cast<int64_t>(std::numeric_limits<I>::min()) ||
      (std::numeric_limits<I>::max() < static_cast<uint64_t>(INT64_MAX) &&
       i > static_cast<int64_t>(std::numeric_limits<I>::max()))) {
    return false;
  }
  out = static_cast<I>(i);
  return true;
}
}  // namespace

Fields& Fields::Get(std::string_view key, int64_t& out) {
  const Value* v = member(key);
  if (v == nullptr) return *this;
  if (!intFrom(*v, out)) return typeError(key, *v, "an integer");
  return *this;
}

Fields& Fields::Get(std::string_view key, int& out) {
  const Value* v = member(key);
  if (v == nullptr) return *this;
  if (!intFrom(*v, out)) return typeError(key, *v, "an integer");
  return *this;
}

Fields& Fields::Get(std::string_view key, uint32_t& out) {
  const Value* v = member(key);
  if (v == nullptr) return *this;
  if (!intFrom(*v, out)) return typeError(key, *v, "a non-negative integer");
  return *this;
}

Fields& Fields::Get(std::string_view key, Value& out) {
  if (!ok()) return *this;
  const Value* v = Raw(key);
  if (v == nullptr) return *this;
  out = *v;
  return *this;
}

Fields& Fields::Get(std::string_view key, std::vector<std::string>& out) {
  std::vector<std::string> tmp;
  bool seen = member(key) != nullptr;
  Array(key, TypeDesc::Of(TypeDesc::Kind::Text),
        [&](const Value& e, const std::string& path) -> base::Status {
          if (!e.IsString()) return Fail(TypeError(path, e, "a string"));
          tmp.push_back(e.AsString());
          return base::Ok();
        });
  if (ok() && seen) out = std::move(tmp);
  return *this;
}

Fields& Fields::Get(std::string_view key, std::vector<double>& out) {
  std::vector<double> tmp;
  bool seen = member(key) != nullptr;
  Array(key, TypeDesc::Of(TypeDesc::Kind::Number),
        [&](const Value& e, const std::string& path) -> base::Status {
          if (!e.IsNumber()) return Fail(TypeError(path, e, "a number"));
          tmp.push_back(e.AsDouble());
          return base::Ok();
        });
  if (ok() && seen) out = std::move(tmp);
  return *this;
}

Fields& Fields::Get(std::string_view key, std::vector<int64_t>& out) {
  std::vector<int64_t> tmp;
  bool seen = member(key) != nullptr;
  Array(key, TypeDesc::Of(TypeDesc::Kind::Number),
        [&](const Value& e, const std::string& path) -> base::Status {
          int64_t i;
          if (!intFrom(e, i)) return Fail(TypeError(path, e, "an integer"));
          tmp.push_back(i);
          return base::Ok();
        });
  if (ok() && seen) out = std::move(tmp);
  return *this;
}

base::Status Fields::Status() const {
  if (err_) return Fail(*err_);
  return base::Ok();
}

// --- generic printing ---

namespace {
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
