// JSON values: objects that keep their members' order, and the value's own operations.
#include "base/json.h"

#include <algorithm>

#include "base/text.h"

namespace vantorel::base::json {

Object::Object() = default;
Object::Object(bool record) : record_(record) {}
Object::~Object() = default;
Object::Object(const Object&) = default;
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(const Object&) = default;
Object& Object::operator=(Object&&) noexcept = default;
const std::vector<Member>& Object::Members() const { return items_; }

// Linear scan in member order; when Append has made duplicate keys, the earliest member with that
// key is returned.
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

// Exact match is tried first, so an exact key wins over an earlier member that only matches by
// case: with members "ID" then "id", FindFold("id") returns the second.
const Value* Object::FindFold(std::string_view key) const {
  if (const Value* v = Find(key)) return v;
  for (const auto& m : items_) {
    if (EqualFoldASCII(m.key, key)) return &m.value;
  }
  return nullptr;
}

// An existing key keeps its position and only gets the new value; a new key goes at the end.
Value& Object::Set(std::string key, Value v) {
  if (Value* old = Find(key)) {
    *old = std::move(v);
    return *old;
  }
  return Append(std::move(key), std::move(v));
}

// No duplicate check. A later append may reallocate items_, so an earlier returned reference must
// not be kept across it.
Value& Object::Append(std::string key, Value v) {
  items_.push_back(Member{std::move(key), std::move(v)});
  return items_.back().value;
}

void Object::Reserve(size_t n) { items_.reserve(n); }

// Removes only the first member with exactly this key; a later duplicate stays.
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
  // With sizes equal, each of our members must find an equal value under its key in o.
  for (const auto& m : items_) {
    const Value* other = o.Find(m.key);
    if (other == nullptr || !(m.value == *other)) return false;
  }
  return true;
}

// --- Value ---

double Value::AsDouble() const {
  // An Int is widened; any other non-Double type makes std::get throw std::bad_variant_access.
  if (type() == Type::Int) return static_cast<double>(std::get<int64_t>(v_));
  return std::get<double>(v_);
}

const Value* Value::Find(std::string_view key) const {
  if (!IsObject()) return nullptr;
  return AsObject().Find(key);
}

bool Value::operator==(const Value& o) const {
  // Numbers compare across kinds, so Int 2 equals Double 2.0; only two Ints compare exactly as
  // integers.
  if (IsNumber() && o.IsNumber()) {
    if (IsInt() && o.IsInt()) return AsInt() == o.AsInt();
    return AsDouble() == o.AsDouble();  // NaN is never equal
  }
  // Outside numbers, different types are never equal.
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
Value build(std::initializer_list<Field> members, bool record) {
  Object o(record);
  o.Reserve(members.size());
  // Using Set means a key repeated in the list keeps its first position and takes its last value.
  for (const auto& f : members) o.Set(std::string(f.key), std::move(f.value));
  return Value(std::move(o));
}
}  // namespace

Value Record(std::initializer_list<Field> members) {
  return build(members, true);
}
Value Map(std::initializer_list<Field> members) {
  return build(members, false);
}

Value Strings(const std::vector<std::string>& v) {
  Array a;
  a.reserve(v.size());
  // Each string becomes a string Value, in the same order.
  for (const auto& x : v) a.emplace_back(x);
  return Value(std::move(a));
}

}  // namespace vantorel::base::json
