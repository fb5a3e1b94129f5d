// Work a test must do however it ends (an ASSERT returns early): stop the threads it started
// before what they use goes.
#pragma once

#include <functional>
#include <utility>

namespace vantorel::testutil {

class AtEnd {
 public:
  explicit AtEnd(std::function<void()> f) : f_(std::move(f)) {}
  ~AtEnd() {
    if (f_) f_();
  }
  AtEnd(const AtEnd&) = delete;
  AtEnd& operator=(const AtEnd&) = delete;

 private:
  std::function<void()> f_;
};

}  // namespace vantorel::testutil
