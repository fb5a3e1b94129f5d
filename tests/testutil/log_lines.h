// Collecting the program's log lines in tests.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace vantorel::testutil {

// Keeps every log line written while it lives.
class LogLines {
 public:
  LogLines()
      : id_(base::AddLogListener([this](std::string_view m) {
          std::lock_guard lk(mu_);
          lines_.emplace_back(m);
        })) {}
  ~LogLines() { base::RemoveLogListener(id_); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::vector<std::string> All() {
    std::lock_guard lk(mu_);
    return lines_;
  }
  // The lines that start with prefix, oldest first.
  std::vector<std::string> With(std::string_view prefix) {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_)
      if (l.starts_with(prefix)) out.push_back(l);
    return out;
  }
  bool Has(std::string_view line) {
    std::lock_guard lk(mu_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  uint64_t id_;
};

}  // namespace vantorel::testutil
