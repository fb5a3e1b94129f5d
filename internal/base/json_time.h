// Times in JSON documents, written as RFC 3339 text.
#pragma once

#include <string_view>

#include "base/clock.h"
#include "base/json.h"
#include "base/text.h"

namespace vantorel::base::json {

// The time under key (any case); def when it is missing, not text or not a time.
inline WallTime TimeOr(const Object& o, std::string_view key, WallTime def) {
  const Value* v = o.FindFold(key);
  if (v == nullptr || !v->IsString()) return def;
  auto t = ParseRFC3339(v->AsString());
  return t ? *t : def;
}

}  // namespace vantorel::base::json
