// The program's entry: start-up in a fixed order, the one quit, and the exit steps.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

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

// Steps registered during start-up, run last-first when the program ends.
class ExitSteps {
 public:
  void Add(std::function<void()> step) { steps_.push_back(std::move(step)); }
  void Run() {
    while (!steps_.empty()) {
      auto step = std::move(steps_.back());
      steps_.pop_back();
      step();
    }
  }

 private:
  std::vector<std::function<void()>> steps_;
};

// Puts the pad back on what it showed last.
void restoreMode(display::Engine& engine, const std::string& lastMode,
                 const std::string& lastScene);

}  // namespace vantorel::app
