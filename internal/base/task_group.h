// Short-lived tasks ("a task of its own"): bounded in number and joined at shutdown.
#pragma once

#include <cstddef>
#include <functional>

#include "base/worker_pool.h"

namespace vantorel::base {

// A pool that queues nothing and whose workers end with their task: each task has a thread of
// its own while it runs.
class TaskGroup {
 public:
  explicit TaskGroup(size_t max_tasks = 64) : pool_({.workers = max_tasks}) {}

  // Starts fn on a thread of its own; false when the group is full or closed.
  bool Go(std::function<void()> fn) {
    return pool_.Post(std::move(fn)) != WorkerPool::Posted::Refused;
  }
  // Refuses new tasks and joins the running ones.
  void Wait() { pool_.Close(); }
  size_t Running() const { return pool_.Busy(); }

 private:
  WorkerPool pool_;
};

}  // namespace vantorel::base
