// Local time in tests is UTC, whatever the machine's zone, so texts with times in them are fixed.
#pragma once

#include <cstdlib>
#include <ctime>

namespace vantorel::testutil {

inline void UseUTC() {
  setenv("TZ", "UTC", 1);
  tzset();
}

}  // namespace vantorel::testutil
