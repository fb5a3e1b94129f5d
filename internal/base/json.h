// The one JSON model of the program: a value type that keeps what the encoder and the readable
// decoding errors need (record field order vs sorted maps, integer vs float, byte offsets).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace vantorel::base::json {

class Value;
struct Member;

using Array = std::vector<Value>;

// An object. A record keeps its members in insertion order when encoded; a map (the default,
// and what the parser builds) is encoded with its keys sorted by bytes.
class Object {
 public:
  // Defined where Member is complete (some compilers instantiate the vector's members early).
  Object();
  explicit Object(bool record);
  ~Object();
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;

  bool IsRecord() const { return record_; }
  void SetRecord(bool r) { record_ = r; }

  // Exact key match.
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  // Exact match first, else the first key equal under ASCII case folding.
  const Value* FindFold(std::string_view key) const;
  // Replaces the member with this exact key, or appends it.
  Value& Set(std::string key, Value v);
  // Appends without looking for duplicates (records built field by field).
  Value& Append(std::string key, Value v);
  void Reserve(size_t n);
  bool Erase(std::string_view key);

  size_t size() const;
  bool empty() const;
  std::vector<Member>::const_iterator begin() const;
  std::vector<Member>::const_iterator end() const;
  std::vector<Member>::iterator begin();
  std::vector<Member>::iterator end();
  const std::vector<Member>& Members() const;

  bool operator==(const Object& o) const;

 private:
  std::vector<Member> items_;
  bool record_ = false;
};

enum class Type : uint8_t { Null, Bool, Int, Double, String, Array, Object };

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<int64_t>(i)) {}
  Value(long i) : v_(static_cast<int64_t>(i)) {}
  Value(long long i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned i) : v_(static_cast<int64_t>(i)) {}
  // Counters beyond the signed range keep their value as a float rather than wrapping.
  Value(unsigned long i) : Value(static_cast<unsigned long long>(i)) {}
  Value(unsigned long long i) {
    if (i > static_cast<unsigned long long>(INT64_MAX)) {
      v_ = static_cast<double>(i);
    } else {
      v_ = static_cast<int64_t>(i);
    }
  }
  Value(double d) : v_(d) {}
  Value(float f) : v_(static_cast<double>(f)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Type type() const { return static_cast<Type>(v_.index()); }
  bool IsNull() const { return type() == Type::Null; }
  bool IsBool() const { return type() == Type::Bool; }
  bool IsNumber() const { return type() == Type::Int || type() == Type::Double; }
  bool IsInt() const { return type() == Type::Int; }
  bool IsString() const { return type() == Type::String; }
  bool IsArray() const { return type() == Type::Array; }
  bool IsObject() const { return type() == Type::Object; }

  // Accessors for the exact type; callers check the type first.
  bool AsBool() const { return std::get<bool>(v_); }
  int64_t AsInt() const { return std::get<int64_t>(v_); }
  // Any number as a double.
  double AsDouble() const;
  const std::string& AsString() const { return std::get<std::string>(v_); }
  std::string& AsString() { return std::get<std::string>(v_); }
  const Array& AsArray() const { return std::get<Array>(v_); }
  Array& AsArray() { return std::get<Array>(v_); }
  const Object& AsObject() const { return std::get<Object>(v_); }
  Object& AsObject() { return std::get<Object>(v_); }

  // Member lookup on objects (exact key); nullptr otherwise.
  const Value* Find(std::string_view key) const;

  // Byte offset in the parsed text (0 for values built in code).
  uint32_t Offset() const { return offset_; }
  void SetOffset(uint32_t o) { offset_ = o; }

  // Deep equality; an Int and a Double of the same value are equal; NaN equals nothing.
  bool operator==(const Value& o) const;
  bool operator!=(const Value& o) const { return !(*this == o); }

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string, Array, Object> v_;
  uint32_t offset_ = 0;
};

struct Member {
  std::string key;
  Value value;
  bool operator==(const Member& o) const { return key == o.key && value == o.value; }
};

// One member of a Record or Map list. The value is mutable so that it is moved out of the list
// (whose elements are const) rather than copied with everything under it.
struct Field {
  std::string_view key;
  mutable Value value;
};
// Builds a record: members keep this order when encoded.
Value Record(std::initializer_list<Field> members);
// Builds a map: members are encoded with sorted keys.
Value Map(std::initializer_list<Field> members);

// Builds a record member by member; the omitting adders leave out empty texts, zero numbers
// and false flags, as records with optional members are written.
class RecordBuilder {
 public:
  RecordBuilder() : o_(true) {}
  RecordBuilder& Add(std::string_view key, Value v) {
    o_.Append(std::string(key), std::move(v));
    return *this;
  }
  RecordBuilder& Text(std::string_view key, const std::string& v) {
    if (!v.empty()) Add(key, v);
    return *this;
  }
  RecordBuilder& Int(std::string_view key, int64_t v) {
    if (v != 0) Add(key, v);
    return *this;
  }
  RecordBuilder& Num(std::string_view key, double v) {
    if (v != 0) Add(key, v);
    return *this;
  }
  RecordBuilder& Flag(std::string_view key, bool v) {
    if (v) Add(key, true);
    return *this;
  }
  template <class T>
  RecordBuilder& Opt(std::string_view key, const std::optional<T>& v) {
    if (v) Add(key, Value(*v));
    return *this;
  }
  Value Done() { return Value(std::move(o_)); }

 private:
  Object o_;
};

// An array of texts.
Value Strings(const std::vector<std::string>& v);

// --- encoding ---

struct EncodeOptions {
  bool escape_html = true;  // <, >, & as \u003c, \u003e, \u0026
  std::string prefix;       // with indent: written at the start of every new line
  std::string indent;       // empty: compact
};

// Never fails: non-finite numbers are written as null, invalid UTF-8 as U+FFFD; U+2028 and
// U+2029 are escaped. No trailing line feed.
std::string Encode(const Value& v, const EncodeOptions& opts = {});
void EncodeTo(std::string& out, const Value& v, const EncodeOptions& opts = {});
// The quoted JSON string form of a text.
void EncodeString(std::string& out, std::string_view s, bool escape_html);
// The bytes EncodeString writes for a text, quotes included, counted without writing them.
size_t EncodedSize(std::string_view s, bool escape_html);
// The number text the encoder writes.
std::string NumberText(const Value& v);

// --- decoding ---

struct ParseOptions {
  size_t max_depth = 200;
  // The most values the tree may hold (every scalar, list and object, members' values
  // included); 0 for no bound. The parse stops at the first value past it, so a short text of
  // small values cannot become a tree many times its size: a parsed value takes 48 bytes or
  // more, a 0 in a list two bytes of text.
  size_t max_values = 0;
  // Allow trailing non-space bytes after the first value.
  bool allow_trailing = false;
};

// Parses one JSON text. Errors name the byte offset: "invalid character 'x' looking for beginning
// of value at offset 3", "unexpected end of JSON input", "exceeded max depth at offset 1000",
// "exceeded max values at offset 20" (the latter two also say which bound, in DecodeError).
// Invalid UTF-8 in strings becomes U+FFFD.
Result<Value> Parse(std::string_view text, const ParseOptions& opts = {});

// A path into a document for error texts: "widgets[3].graphic.max".
std::string JoinPath(std::string_view parent, std::string_view key);
std::string IndexPath(std::string_view parent, size_t index);

enum class Presence { Absent, Null, Present };

// The kind of value a field expects, kept as data so callers can word their own messages.
struct TypeDesc {
  enum class Kind : uint8_t { Bool, Number, Text, Object, List, Other };
  Kind kind = Kind::Other;
  std::string name;                         // Other: the type's own name
  std::shared_ptr<const TypeDesc> element;  // List: the element's kind (may be unset)

  static TypeDesc Of(Kind k) { return TypeDesc{k, {}, nullptr}; }
  static TypeDesc Named(std::string n) { return TypeDesc{Kind::Other, std::move(n), nullptr}; }
  static TypeDesc ListOf(TypeDesc e) {
    return TypeDesc{Kind::List, {}, std::make_shared<const TypeDesc>(std::move(e))};
  }
  // The kind behind the reader's own wording ("a string", "an integer", "an array" ...).
  static TypeDesc FromWords(std::string_view want);
};

// What went wrong while reading a document, attached to the errors of Parse, Fields and the
// record readers built on them.
struct DecodeError : ErrorDetail {
  enum class Kind : uint8_t { Syntax, Type };
  Kind kind = Kind::Syntax;
  size_t offset = 0;        // where reading failed (syntax) or where the value starts (type)
  std::string description;  // syntax: the reader's own words, without the offset
  std::string field;        // type: record keys joined by ".", no list positions; "" at the top
  TypeDesc expected;        // type: what the field takes
  std::string found;        // type: KindName of the value found
  // syntax: the bound of ParseOptions the text passed, if any, and its figure.
  enum class Bound : uint8_t { None, Depth, Values };
  Bound bound = Bound::None;
  size_t limit = 0;
};

// The decoding facts of an error, or nullptr for any other error.
const DecodeError* DecodeErrorOf(const Error& e);
// "widgets[3].graphic.max" -> "widgets.graphic.max".
std::string FieldPath(std::string_view path);

// Reads members of one object into a record. Keys match case-insensitively (an exact match
// wins). An absent member and a null member leave the target unchanged, as ordinary JSON
// decoding does; Has tells the three cases apart. The first type error is kept and later reads
// are skipped; Status() returns it.
class Fields {
 public:
  // obj may be a non-object: then Status() reports it at once.
  Fields(const Value& obj, std::string path = {});

  Presence Has(std::string_view key) const;
  const Value* Raw(std::string_view key) const;

  Fields& Get(std::string_view key, std::string& out);
  Fields& Get(std::string_view key, bool& out);
  Fields& Get(std::string_view key, double& out);
  Fields& Get(std::string_view key, float& out);
  // Integers refuse fractions and out-of-range values.
  Fields& Get(std::string_view key, int64_t& out);
  Fields& Get(std::string_view key, int& out);
  Fields& Get(std::string_view key, uint32_t& out);
  Fields& Get(std::string_view key, Value& out);
  Fields& Get(std::string_view key, std::vector<std::string>& out);
  Fields& Get(std::string_view key, std::vector<double>& out);
  Fields& Get(std::string_view key, std::vector<int64_t>& out);
  template <class T>
  Fields& Get(std::string_view key, std::optional<T>& out) {
    if (!ok() || Has(key) != Presence::Present) return *this;
    T tmp{};
    Get(key, tmp);
    if (ok()) out = std::move(tmp);
    return *this;
  }

  // Nested object: fn(Fields&) reads it. Absent and null skip fn.
  template <class F>
  Fields& Object(std::string_view key, F&& fn) {
    const Value* v = member(key);
    if (v == nullptr) return *this;
    if (!v->IsObject())
      return typeError(key, *v, "an object", TypeDesc::Of(TypeDesc::Kind::Object));
    Fields sub(*v, JoinPath(path_, key));
    fn(sub);
    if (!sub.ok()) err_ = sub.err_;
    return *this;
  }

  // Array of anything: fn(const Value& element, const std::string& element_path) returns Status.
  template <class F>
  Fields& Array(std::string_view key, F&& fn) {
    return Array(key, TypeDesc::Named("value"), std::forward<F>(fn));
  }
  // The same, naming the element kind for the error of a value that is no array.
  template <class F>
  Fields& Array(std::string_view key, const TypeDesc& element, F&& fn) {
    const Value* v = member(key);
    if (v == nullptr) return *this;
    if (!v->IsArray()) return typeError(key, *v, "an array", TypeDesc::ListOf(element));
    const auto& arr = v->AsArray();
    std::string base = JoinPath(path_, key);
    for (size_t i = 0; i < arr.size() && ok(); ++i) {
      base::Status st = fn(arr[i], IndexPath(base, i));
      if (!st) err_ = st.error();
    }
    return *this;
  }

  bool ok() const { return !err_.has_value(); }
  base::Status Status() const;
  const std::string& Path() const { return path_; }
  // Records an error found by the caller ("widgets[2].x: must be ...").
  void SetError(Error e) {
    if (ok()) err_ = std::move(e);
  }

 private:
  const Value* member(std::string_view key);  // nullptr when absent, null, or after an error
  Fields& typeError(std::string_view key, const Value& v, std::string_view want);
  Fields& typeError(std::string_view key, const Value& v, std::string_view want,
                    const TypeDesc& expected);

  const Value* obj_;
  std::string path_;
  std::optional<Error> err_;
};

// The error text for a value of the wrong kind: "widgets[3].graphic.max: expected an integer,
// got number 1.5 (offset 123)".
// Carries a DecodeError with the value's offset, FieldPath(path), the expected kind (from
// `want`, or as given) and the kind found.
Error TypeError(std::string_view path, const Value& got, std::string_view want);
Error TypeError(std::string_view path, const Value& got, std::string_view want,
                const TypeDesc& expected);

// Short name of a value's kind for messages: "null", "bool", "number", "string", "array",
// "object".
std::string_view KindName(const Value& v);

}  // namespace vantorel::base::json

namespace vantorel::base::json {
// The generic printing of a value: texts unquoted, numbers in FormatFloatG form, booleans as
// true/false, null as "<nil>", arrays as "[a b]", objects as "map[k:v]" with sorted keys.
std::string GenericText(const Value& v);
}  // namespace vantorel::base::json
