#include "testutil/xvfb.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "base/process.h"

namespace vantorel::testutil {

Xvfb::Xvfb(const std::string& screen) {
  // A terminate signal, also when the test ends without its destructor: the server then takes
  // its lock file and socket away itself.
  auto started = base::Process::Start(
      {.argv = {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", screen},
       .pipe_stdin = false,
       .discard_stderr = true,
       .death_signal = SIGTERM});
  if (!started) return;
  server_ = std::move(*started);
  // The number arrives once the server accepts connections.
  std::string num;
  char c;
  for (;;) {
    auto n = server_->Read(&c, 1);
    if (!n || *n == 0 || c == '\n') break;
    num += c;
  }
  server_->CloseStdout();
  if (!num.empty()) display_ = ":" + num;
}

Xvfb::~Xvfb() {
  if (server_) {
    ::kill(server_->Pid(), SIGTERM);
    server_->Wait();
  }
}

bool Xvfb::Installed() {
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    if (::access((path.substr(start, end - start) + "/Xvfb").c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

bool Xvfb::Required() {
  const char* v = std::getenv("VANTOREL_REQUIRE_XVFB");
  return v != nullptr && std::string_view(v) == "1";
}

}  // namespace vantorel::testutil
