/*
 * Converts stored JSON values into numeric and text views, compares them, and serialises Entry
 * records. Text is read as a number only after wellFormed accepts the whole string; strtod_l in
 * the C locale then converts it, so wellFormed alone sets the accepted syntax and the decimal
 * point is always '.'. valuesEqual recurses through arrays and objects, while toString and round1
 * shape numbers for display.
 */
#include "data/value.h"

#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/text.h"

namespace vantorel::data {

namespace json = base::json;

Value Entry::ToJSON() const {
  // Keys come out in the order appended, as the EntryJSON test expects.
  json::Object o(true);
  o.Append("value", value);
  o.Append("source", source);
  if (!label.empty()) o.Append("label", label);
  if (!unit.empty()) o.Append("unit", unit);
  o.Append("updated", updated);
  return Value(std::move(o));
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True when the rest of s from i is the word, ignoring ASCII case.
bool hasWordAt(std::string_view s, size_t i, std::string_view word) {
  // The whole remainder must be the word, so "infin" and "nan1" are rejected.
  if (s.size() - i != word.size()) return false;
  return base::EqualFoldASCII(s.substr(i), word);
}

// Digits (of the class) starting at i; returns the index after them.
template <class Pred>
size_t skipDigits(std::string_view s, size_t i, Pred pred) {
  while (i < s.size() && pred(s[i])) ++i;
  return i;
}

// True when s is one whole literal of the accepted syntax.
bool wellFormed(std::string_view s, bool& is_nan) {
  is_nan = false;
  size_t i = 0;
  if (s.empty()) return false;
  // NaN is accepted only unsigned: "-nan" goes on to the digit path, finds no mantissa digits and
  // fails.
  if (hasWordAt(s, 0, "nan")) {
    is_nan = true;
    return true;
  }
  if (s[0] == '+' || s[0] == '-') i = 1;
  // After an optional sign, a leading i can only begin inf or infinity.
  if (i < s.size() && (s[i] == 'i' || s[i] == 'I')) {
    return hasWordAt(s, i, "inf") || hasWordAt(s, i, "infinity");
  }
  bool hex = s.size() - i >= 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X');
  auto digit = hex ? isHexDigit : isDigit;
  if (hex) i += 2;
  size_t start = i;
  i = skipDigits(s, i, digit);
  size_t mant = i - start;
  if (i < s.size() && s[i] == '.') {
    size_t f = i + 1;
    i = skipDigits(s, f, digit);
    mant += i - f;
  }
  // A digit is needed on at least one side of the point: "1." and "+.5" pass, "." fails.
  if (mant == 0) return false;
  char e = hex ? 'p' : 'e';
  // e - 32 is the ASCII upper-case letter, so e/E and p/P are both accepted.
  if (i < s.size() && (s[i] == e || s[i] == e - 32)) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t d = i;
    // Exponent digits are always decimal, even after a hexadecimal mantissa.
    i = skipDigits(s, i, isDigit);
    if (i == d) return false;
  } else if (hex) {
    return false;  // a hexadecimal mantissa needs its power-of-two exponent
  }
  return i == s.size();
}

locale_t cLocale() {
  // Created once on first use and reused, so parsing never depends on the process locale.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

std::optional<double> parseFloat(std::string_view s) {
  bool is_nan = false;
  if (!wellFormed(s, is_nan)) return std::nullopt;
  if (is_nan) return std::numeric_limits<double>::quiet_NaN();
  // strtod_l needs a NUL-terminated string, which a string_view does not guarantee.
  std::string buf(s);
  // Cleared so that an ERANGE seen below comes from this call: 1e400 gives inf and fails, 1e-400
  // gives 0 and is kept.
  errno = 0;
  char* end = nullptr;
  double v = strtod_l(buf.c_str(), &end, cLocale());
  if (end != buf.c_str() + buf.size()) return std::nullopt;
  // Overflow fails; underflow to zero or a subnormal is a fine reading.
  if (errno == ERANGE && std::isinf(v)) return std::nullopt;
  return v;
}

std::optional<double> toFloat(const Value& v) {
  switch (v.type()) {
    case json::Type::Double: {
      double d = v.AsDouble();
      // A stored NaN is not numeric here, though the text "nan" parses to NaN below.
      if (std::isnan(d)) return std::nullopt;
      return d;
    }
    case json::Type::Int: return static_cast<double>(v.AsInt());
    case json::Type::Bool: return v.AsBool() ? 1.0 : 0.0;
    // Texts are trimmed first, so " NAN " and "  -3e2 \t" still read as numbers.
    case json::Type::String: return parseFloat(base::TrimSpace(v.AsString()));
    default: return std::nullopt;
  }
}

std::string toString(const Value& v) {
  switch (v.type()) {
    case json::Type::Null: return "";
    case json::Type::Bool: return v.AsBool() ? "on" : "off";
    case json::Type::Int:
    case json::Type::Double: {
      double d = v.AsDouble();
      // Whole values below 1e15 in magnitude print without decimals, and -0.0 prints "0" because
      // the cast drops the sign; 1e15 and above, fractions, NaN and infinities take the
      // one-decimal format.
      if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) {
        return std::to_string(static_cast<int64_t>(d));
      }
      return base::FormatFixed(d, 1);
    }
    case json::Type::String: return v.AsString();
    default: return json::GenericText(v);
  }
}

bool valuesEqual(const Value& a, const Value& b) {
  // Int and Double compare by value, so 5 equals 5.0; Bool is not a number here, so true differs
  // from 1.0.
  if (a.IsNumber() && b.IsNumber()) return a.AsDouble() == b.AsDouble();
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::Type::Null: return true;
    case json::Type::Bool: return a.AsBool() == b.AsBool();
    case json::Type::String: return a.AsString() == b.AsString();
    case json::Type::Array: {
      const auto& x = a.AsArray();
      const auto& y = b.AsArray();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!valuesEqual(x[i], y[i])) return false;
      }
      return true;
    }
    case json::Type::Object: {
      const auto& x = a.AsObject();
      const auto& y = b.AsObject();
      // Equal sizes plus every key of x found in y with an equal value.
      if (x.size() != y.size()) return false;
      for (const auto& m : x) {
        const Value* o = y.Find(m.key);
        if (o == nullptr || !valuesEqual(m.value, *o)) return false;
      }
      // Both directions, so duplicate keys cannot make different key sets look equal.
      for (const auto& m : y) {
        if (x.Find(m.key) == nullptr) return false;
      }
      return true;
    }
    default: return false;
  }
}

Value normalise(Value v) {
  // Ints beyond 2^53 in magnitude lose precision in the cast.
  if (v.IsInt()) return Value(static_cast<double>(v.AsInt()));
  return v;
}

// Adding 0.5 and flooring sends halves upward: -2.25 gives -22.5 + 0.5 = -22, so -2.2.
double round1(double x) { return std::floor(x * 10 + 0.5) / 10; }

}  // namespace vantorel::data
