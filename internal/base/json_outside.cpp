/*
 * Parses text from outside the program with its value count capped at kMaxOutsideValues; a
 * max_values of 0 or above the cap is set to the cap. An error past that bound is rewritten as the
 * TooManyValues sentence of kind TooLarge, keeping a copy of its DecodeError.
 */
#include "base/json_outside.h"

#include <memory>

namespace vantorel::base::json {

std::string TooManyValues(uint64_t limit) {
  return "the JSON holds more than " + std::to_string(limit) + " values";
}

Result<Value> ParseOutside(std::string_view text, ParseOptions opts) {
  if (opts.max_values == 0 || opts.max_values > kMaxOutsideValues) {
    opts.max_values = kMaxOutsideValues;
  }
  auto v = Parse(text, opts);
  if (v || !PastValueBound(v.error())) return v;
  const DecodeError* d = DecodeErrorOf(v.error());
  Error e(TooManyValues(d->limit), ErrorKind::TooLarge);
  e.SetDetail(std::make_shared<DecodeError>(*d));
  return Fail(std::move(e));
}

bool PastValueBound(const Error& e) {
  const DecodeError* d = DecodeErrorOf(e);
  return d != nullptr && d->bound == DecodeError::Bound::Values;
}

}  // namespace vantorel::base::json
