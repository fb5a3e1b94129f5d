// Golden files (pictures, tables, stored records) are rewritten only on purpose.
#pragma once

#include <cstdlib>
#include <string_view>

namespace vantorel::testutil {

// True only for VANTOREL_UPDATE_GOLDEN=1; any other value, or none, compares with the golden
// file instead of rewriting it.
inline bool UpdateGolden() {
  const char* v = std::getenv("VANTOREL_UPDATE_GOLDEN");
  return v != nullptr && std::string_view(v) == "1";
}

}  // namespace vantorel::testutil
