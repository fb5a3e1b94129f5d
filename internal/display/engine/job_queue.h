// The engine's job queue: 128 places, an ordered overflow list for posts that find it full, and
// a wait for a job's result with a time-out on the engine's clock.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/task_group.h"

namespace vantorel::display {

class jobQueue {
 public:
  using Job = std::function<void()>;
  static constexpr size_t kCapacity = 128;
  static constexpr size_t kOverflow = 1024;

  // wake is signalled after every job that enters the queue; feeders run in tasks; stop ends
  // every wait.
  jobQueue(base::Wake& wake, base::TaskGroup& tasks, base::Context stop);

  // Queues without waiting. A full queue hands the job to the overflow list, which one feeder
  // task moves into the queue in order; past kOverflow jobs a job is dropped (false).
  bool Post(Job job);
  // Queues, waiting while the queue is full; false once stopped.
  bool Put(Job job);
  // The next job, without waiting.
  std::optional<Job> Take();
  size_t Size() const { return q_.Size(); }
  size_t Overflowing() const;

 private:
  void feed();

  base::Wake& wake_;
  base::TaskGroup& tasks_;
  base::Context stop_;
  base::Chan<Job> q_{kCapacity};

  mutable std::mutex mu_;
  std::deque<Job> overflow_;
  bool feeding_ = false;
  bool dropLogged_ = false;
};

}  // namespace vantorel::display
