// Short-lived tasks ("a task of its own"): bounded in number and joined at shutdown.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <thread>

namespace vantorel::base {

class TaskGroup {
 public:
  explicit TaskGroup(size_t max_tasks = 64);
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts fn on a thread of its own; false when the group is full or closed.
  bool Go(std::function<void()> fn);
  // Refuses new tasks and joins the running ones.
  void Wait();
  size_t Running() const;

 private:
  struct Task {
    std::thread thread;
    bool done = false;
  };
  void reapLocked(std::list<std::thread>& finished);

  const size_t max_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::list<std::shared_ptr<Task>> tasks_;
  size_t running_ = 0;
  bool closed_ = false;
};

}  // namespace vantorel::base
