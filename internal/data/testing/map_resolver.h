// A resolver over a plain map, for every test that renders texts or frames from values.
#pragma once

#include <map>
#include <string>

#include "data/value.h"

namespace vantorel::data::testing {

class MapResolver : public Resolver {
 public:
  MapResolver() = default;
  MapResolver(std::initializer_list<std::pair<const std::string, Value>> v) : values(v) {}
  std::optional<Value> Lookup(std::string_view key) const override {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, Value, std::less<>> values;
};

}  // namespace vantorel::data::testing
