// JSON that comes from outside the program: one bound of values for every door, and one
// sentence for a text past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vantorel::base::json {

// The values a JSON text from outside the program may hold: a request body, a plug-in's frame,
// a web page, a look-up's answer, a hook's payload, a bridge message. Its tree is built only
// this far, so a text of small values (16 M zeros in 32 MiB) cannot take gigabytes; far above
// what any of them needs (a full scene or the settings hold a few thousand values).
inline constexpr size_t kMaxOutsideValues = 100'000;

// The words for a text past that bound: "the JSON holds more than 100000 values".
std::string TooManyValues(uint64_t limit = kMaxOutsideValues);

// Parse with opts and at most kMaxOutsideValues values. Past that bound the error reads
// TooManyValues (kind TooLarge, its DecodeError kept); other errors are Parse's own.
Result<Value> ParseOutside(std::string_view text, ParseOptions opts = {});

// The error is that of a text past its bound of values.
bool PastValueBound(const Error& e);

}  // namespace vantorel::base::json
