// Points the socket folder into a temporary folder for a test's lifetime.
#pragma once

#include <cstdlib>
#include <string>

#include "testutil/temp_dir.h"

namespace vantorel::plugins::testing {

class RuntimeDir {
 public:
  RuntimeDir() { ::setenv("XDG_RUNTIME_DIR", tmp_.path().c_str(), 1); }
  ~RuntimeDir() { ::unsetenv("XDG_RUNTIME_DIR"); }
  const std::string& Path() const { return tmp_.path(); }

 private:
  testutil::TempDir tmp_;
};

}  // namespace vantorel::plugins::testing
