// The commas outside the strings of a JSON text, counted as its pieces arrive. Every such comma
// means one more value at least, so a body can be refused for holding too many values before
// the rest of it is read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_outside.h"

namespace vantorel::api {

struct commaCount {
  uint64_t commas = 0;
  bool inString = false;
  bool escaped = false;  // the byte before was a backslash inside a string

  void Feed(std::string_view piece) {
    for (const char ch : piece) {
      if (escaped) {
        escaped = false;
      } else if (inString) {
        if (ch == '\\') escaped = true;
        if (ch == '"') inString = false;
      } else if (ch == '"') {
        inString = true;
      } else if (ch == ',') {
        ++commas;
      }
    }
  }
};

// A body's JSON past its bound of values, the parser's and the transport's answer alike.
inline std::string tooManyValues(uint64_t limit) { return base::json::TooManyValues(limit); }

}  // namespace vantorel::api
