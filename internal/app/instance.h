// One program per user: instance.json tells a second start where the running program's API is,
// and the second start either takes over from an older version or hands over to it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"

namespace vantorel::app {

struct Instance {
  int64_t port = 0;
  std::string token;
  int64_t pid = 0;
  std::string version;
  std::string exe;
};

// The compact record, keys in file order; version and exe left out when empty.
std::string encodeInstance(const Instance& in);
base::Result<Instance> readInstance(const std::string& dataDir);
// Writes <data>/instance.json in place with mode 0600; errors are ignored.
void writeInstance(const std::string& dataDir, int64_t port, const std::string& token, int64_t pid,
                   const std::string& version, const std::string& exe);

// "v1.0.2", "1.0.2-beta" and " 1.0.2 " read as 1.0.2; "1.2" as 1.2.0.
std::optional<std::array<int64_t, 3>> parseVersion(std::string_view text);
// True when a is older than b; false when either is no version.
bool olderVersion(std::string_view a, std::string_view b);

// A request with body "{}" and the token to the running program, whatever its method; status
// 200 or the reply's status line as the error. The reply body is read up to 1 MiB.
base::Result<std::string> callInstance(const Instance& in, const std::string& method,
                                       const std::string& path, bool readBody = true);

struct TakeOverEnv {
  std::string version;           // this program's
  std::function<bool()> single;  // SingleInstance
  std::function<void(std::string_view)> log;
  base::Clock* clock = nullptr;  // times the waits; nullptr is the system clock
};

struct TakenOver {
  Instance old;  // what instance.json said, version filled in from the API when it lacked one
  bool took = false;
};
TakenOver takeOver(const std::string& dataDir, const TakeOverEnv& env);
bool showExisting(const std::string& dataDir);

// The second start's decision after the lock was taken by another process.
struct SecondStart {
  bool goOn = false;  // took over: start normally
  std::string box;    // an information box to show before ending with 0; empty: none
};
struct SecondStartIn {
  bool background = false;
  bool piped = false;
};
SecondStart decideSecondStart(const std::string& dataDir, const SecondStartIn& in,
                              const TakeOverEnv& env,
                              const std::function<bool(const std::string&)>& show);

}  // namespace vantorel::app
