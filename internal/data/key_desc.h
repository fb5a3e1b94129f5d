// The labelled keys a value source describes in the store before its first sample.
#pragma once

#include <span>

#include "data/store.h"

namespace vantorel::data {

struct KeyDesc {
  const char* key;
  const char* label;
  const char* unit;
};

// Describes every key in order, so the store lists them as the source declares them.
inline void describeKeys(Store& store, std::span<const KeyDesc> keys) {
  for (const auto& k : keys) store.Describe(k.key, k.label, k.unit);
}

}  // namespace vantorel::data
