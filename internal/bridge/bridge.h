// The short command-line modes that reach the running program through its local API: the
// hook forward, the status line and the MCP server.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"

namespace vantorel::bridge {

using namespace std::chrono_literals;

constexpr size_t kMaxInput = 2u << 20;     // hook and status-line input
constexpr size_t kMaxAnswer = 4u << 20;    // answer bodies
constexpr size_t kMaxMCPLine = 16u << 20;  // one MCP message
constexpr size_t kChainedMax = 65536;      // captured output of a chained status line

struct Instance {
  int port = 0;
  std::string token;
  int pid = 0;
};

// instance.json in the data folder. A file whose pid is no longer alive counts as not running.
base::Result<Instance> readInstance(const std::string& dataDir);

// Absent, bytes sent unchanged, or a value sent as JSON.
using Body = std::variant<std::monostate, std::string, base::json::Value>;

class client {
 public:
  client(std::string dataDir, std::chrono::milliseconds timeout,
         base::Clock& clock = base::SystemClock());
  // One request to the running program; the answer body of a 200, else the API's error text.
  base::Result<std::string> call(std::string_view method, std::string_view path,
                                 const Body& body = {});
  const std::string& dataDir() const { return dataDir_; }
  base::Clock& clock() { return clock_; }
  // Replaces how a missing program is started (tests); the default starts our own executable.
  std::function<bool()> start;

 private:
  std::string dataDir_;
  int port_ = 0;
  std::string token_;
  int pid_ = 0;
  std::chrono::milliseconds timeout_;
  base::Clock& clock_;
};

// Starts the program in the background when no instance is found, and waits up to 10 s.
void ensureRunning(client& c);
// Starts /proc/self/exe --background --data <dataDir> in a session of its own; false when
// that failed.
bool startSelf(const std::string& dataDir);

// Entry points of the modes; each returns the exit code, always 0.
int RunHook(const std::string& dataDir, const std::string& agent);
int RunStatusLine(const std::string& dataDir);
int RunMCP(const std::string& dataDir, const std::string& version);
bool SniffHook(const std::string& dataDir, std::chrono::milliseconds wait);
bool StdinIsPipe();

// The same with their input given (and output returned), for tests and fuzzing.
void forwardHook(const std::string& dataDir, const std::string& agent, const std::string& input);
// The line the status-line mode prints: the previous command's output, else our own.
std::string statusLineText(const std::string& input, const std::string& previous);

// Runs the previous status-line command through /bin/sh with the input; "" when it failed and
// printed nothing. At the deadline, on the clock, its whole process group is killed.
std::string runChained(const std::string& command, const std::string& input,
                       std::chrono::milliseconds deadline = 5000ms,
                       base::Clock& clock = base::SystemClock());

// Reads fd up to max bytes or its end; stops early at the deadline when one is given.
std::string readAll(int fd, size_t max, std::chrono::milliseconds wait = 0ms,
                    bool* timedOut = nullptr);

}  // namespace vantorel::bridge
