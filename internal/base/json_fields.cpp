// Field paths, type errors and reading records field by field.
#include "base/json.h"

#include <fmt/core.h>

#include <limits>

namespace vantorel::base::json {

// An empty parent gives the key alone, so a top-level field has no leading dot: ("grid", "rows")
// gives "grid.rows" and ("", "b") gives "b".
std::string JoinPath(std::string_view parent, std::string_view key) {
  if (parent.empty()) return std::string(key);
  std::string out(parent);
  out.push_back('.');
  out.append(key);
  return out;
}

// Appends a list position in brackets, as in "w[0]"; FieldPath strips these later.
std::string IndexPath(std::string_view parent, size_t index) {
  return fmt::format("{}[{}]", parent, index);
}

// Both number types report "number", since JSON draws no line between them. The trailing return
// covers a type outside the listed cases.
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

// Turns the phrases the readers below pass as want into a TypeDesc. The three integer phrases all
// become Number, "an array" becomes a list of Named("value"), and any other phrase becomes a Named
// kind that carries the words.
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

// Drops every bracketed part, so "w[0].g.max" becomes "w.g.max". A '[' with no later ']' is kept
// as an ordinary character.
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

// The message reads "<path>: expected <want>, got <kind>", with the number or bool appended, then
// "(offset N)" only when the offset is above 0. An empty path reads "value". The detail holds the
// offset, the bracket-free path, the expected kind and the found kind as data.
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

// A non-object sets the error at once, so every read after it does nothing. Null passes and acts
// as an object with no members. Only a pointer to obj is held, so obj must outlive the Fields.
Fields::Fields(const Value& obj, std::string path) : obj_(&obj), path_(std::move(path)) {
  if (!obj.IsObject() && !obj.IsNull()) err_ = TypeError(path_, obj, "an object");
}

// Looks keys up with FindFold, which matches them regardless of case; the tests show an exact
// match preferred.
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

// Returns null once an error is recorded, or when the key is missing or null; each typed Get then
// leaves its out untouched.
const Value* Fields::member(std::string_view key) {
  if (!ok()) return nullptr;
  const Value* v = Raw(key);
  if (v == nullptr || v->IsNull()) return nullptr;
  return v;
}

// Only the first error is kept, so Status reports where reading first went wrong.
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

// Reads through a double seeded with out's value, so a missing key writes the same float back,
// while a present number is narrowed to float.
Fields& Fields::Get(std::string_view key, float& out) {
  double d = out;
  Get(key, d);
  out = static_cast<float>(d);
  return *this;
}

namespace {
// Only integer values pass: a double is refused, even a whole one such as a parsed 3.0. The upper
// check runs only when I's maximum is below INT64_MAX, so it is skipped for int64_t. 3000000000
// fails for int (max 2147483647), and -1 fails for uint32_t (min 0).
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

// Unlike the typed reads, this copies a null member too; only an absent key leaves out alone.
Fields& Fields::Get(std::string_view key, Value& out) {
  if (!ok()) return *this;
  const Value* v = Raw(key);
  if (v == nullptr) return *this;
  out = *v;
  return *this;
}

// Elements collect in tmp and reach out only when the key held a non-null value and no error was
// recorded. A list that fails part way therefore leaves out as it was.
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

}  // namespace vantorel::base::json
