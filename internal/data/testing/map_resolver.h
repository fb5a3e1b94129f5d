// A resolver over a plain map, for the pure page and carousel functions.
#pragma once

#include <map>
#include <string>

#include "data/value.h"

namespace vantorel::data::testing {

class MapResolver : public Resolver {
 public:
  MapResolver() = default;
  MapResolver(std::initializer_list<std::pair<const std::string, Value>> v) : m(v) {}
  std::optional<Value> Lookup(std::string_view key) const override {
    auto it = m.find(std::string(key));
    if (it == m.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, Value> m;
};

}  // namespace vantorel::data::testing
