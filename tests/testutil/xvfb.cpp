#include "testutil/xvfb.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

extern char** environ;

namespace vantorel::testutil {

Xvfb::Xvfb(const std::string& screen) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  posix_spawn_file_actions_adddup2(&fa, devnull, 2);
  const char* argv[] = {"Xvfb", "-displayfd",   "3",    "-nolisten", "tcp", "-screen",
                        "0",    screen.c_str(), nullptr};
  int rc = posix_spawnp(&pid_, "Xvfb", &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (devnull >= 0) ::close(devnull);
  if (rc != 0) {
    pid_ = -1;
    ::close(fds[0]);
    return;
  }
  // The number arrives once the server accepts connections.
  std::string num;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') num += c;
  ::close(fds[0]);
  if (!num.empty()) display_ = ":" + num;
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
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
