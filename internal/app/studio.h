// The program's entry: start-up in a fixed order, the one quit, and the exit steps.
#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace vantorel::config {
class Store;
}
namespace vantorel::display {
class Engine;
}

namespace vantorel::app {

inline constexpr const char* kVersion = "1.0.2";

// Runs the program; returns the process's exit code.
int Main(int argc, char** argv);

// A body that runs once; callers arriving while it runs wait until it has finished.
class Once {
 public:
  explicit Once(std::function<void()> body) : body_(std::move(body)) {}
  void operator()() {
    std::lock_guard lk(mu_);
    if (done_) return;
    done_ = true;
    body_();
  }

 private:
  std::mutex mu_;  // held while the body runs
  bool done_ = false;
  std::function<void()> body_;
};

// Puts the pad back on what it showed last.
void restoreMode(display::Engine& engine, const std::string& lastMode,
                 const std::string& lastScene);

}  // namespace vantorel::app
