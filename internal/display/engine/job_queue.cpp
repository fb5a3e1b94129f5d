/*
 * Feeds jobs into a bounded channel that Take reads without waiting. Post never blocks: while the
 * channel is full or a feeder is draining, jobs join the overflow deque under mu_, capped at
 * kOverflow. One feeder task moves them into the channel front first with a blocking Send, so
 * posts keep their order. Put blocks on the channel instead. The wake is signalled after every
 * accepted post and every job the feeder moves.
 */
#include "display/engine/job_queue.h"

#include "base/log.h"

namespace vantorel::display {

jobQueue::jobQueue(base::Wake& wake, base::TaskGroup& tasks, base::Context stop)
    : wake_(wake), tasks_(tasks), stop_(std::move(stop)) {}

bool jobQueue::Post(Job job) {
  if (stop_.Cancelled()) return false;
  bool startFeeder = false;
  {
    std::lock_guard lk(mu_);
    // Jobs behind the overflow list wait their turn, so posts keep their order.
    if (!feeding_ && q_.TrySend(job)) {
      dropLogged_ = false;
    } else {
      if (overflow_.size() >= kOverflow) {
        const bool log = !dropLogged_;
        dropLogged_ = true;
        if (log) base::Log("display: too many jobs waiting; dropping new ones");
        return false;
      }
      overflow_.push_back(std::move(job));
      // Only the post that finds no feeder running starts one; feeding_ stays true until feed
      // finds the list empty or its Send fails.
      if (!feeding_) feeding_ = startFeeder = true;
    }
  }
  if (startFeeder && !tasks_.Go([this] { feed(); })) {
    std::lock_guard lk(mu_);
    feeding_ = false;
  }
  wake_.Send();
  return true;
}

void jobQueue::feed() {
  for (;;) {
    Job job;
    {
      std::lock_guard lk(mu_);
      if (overflow_.empty()) {
        feeding_ = false;
        return;
      }
      // The job stays counted until it is in the queue.
      job = overflow_.front();
    }
    if (!q_.Send(stop_, std::move(job))) {
      std::lock_guard lk(mu_);
      overflow_.clear();
      feeding_ = false;
      return;
    }
    {
      std::lock_guard lk(mu_);
      overflow_.pop_front();
    }
    wake_.Send();
  }
}

bool jobQueue::Put(Job job) {
  if (stop_.Cancelled()) return false;
  if (!q_.Send(stop_, std::move(job))) return false;
  wake_.Send();
  return true;
}

std::optional<jobQueue::Job> jobQueue::Take() { return q_.TryReceive(); }

size_t jobQueue::Overflowing() const {
  std::lock_guard lk(mu_);
  return overflow_.size();
}

}  // namespace vantorel::display
