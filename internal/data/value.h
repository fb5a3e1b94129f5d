// Live values: the entry record, the numeric and text views, and the lookup interface that
// templates and rule conditions read through.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vantorel::data {

using Value = base::json::Value;
// One write: key → value.
using Batch = std::map<std::string, Value, std::less<>>;

// One live value.
struct Entry {
  Value value;
  std::string source;
  std::string label;
  std::string unit;
  int64_t updated = 0;  // Unix milliseconds of the last write, changed or not

  // {"value","source","label","unit","updated"}; label and unit left out when empty.
  Value ToJSON() const;
};

// Anything that looks a key up: the store, or sample values in a preview.
class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual std::optional<Value> Lookup(std::string_view key) const = 0;
};

// The numeric view: numbers, booleans as 1/0, numeric texts. A text spelling NaN gives NaN;
// a stored NaN number is not numeric.
std::optional<double> toFloat(const Value& v);
// The text view of a value as scenes show it.
std::string toString(const Value& v);

// Reads a floating-point literal that fills the whole text (no trimming): decimal, hexadecimal
// with a "p" exponent, inf/infinity (signed) and nan in any case. Out-of-range values fail.
std::optional<double> parseFloat(std::string_view s);

// Equality of stored values: same kind, numbers as doubles (NaN never equal), deep arrays and
// objects (same key set).
bool valuesEqual(const Value& a, const Value& b);

// Ints and other whole-number kinds become doubles; everything else stays as it is.
Value normalise(Value v);

// The nearest tenth, exact halves going to the larger tenth.
double round1(double x);

}  // namespace vantorel::data
