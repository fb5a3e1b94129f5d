/*
 * Runs at most max_ functions at once, each on its own thread, which marks its Task done under m_.
 * Later Go calls join the finished threads, and Wait closes the group, waits for running_ to reach
 * zero and joins the rest.
 */
#include "base/task_group.h"

namespace vantorel::base {

// A limit of 0 becomes 1, so Go can still start tasks.
TaskGroup::TaskGroup(size_t max_tasks) : max_(max_tasks == 0 ? 1 : max_tasks) {}

TaskGroup::~TaskGroup() { Wait(); }

void TaskGroup::reapLocked(std::list<std::thread>& finished) {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if ((*it)->done) {
      finished.push_back(std::move((*it)->thread));
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

bool TaskGroup::Go(std::function<void()> fn) {
  std::list<std::thread> finished;
  bool started = false;
  {
    std::lock_guard lk(m_);
    reapLocked(finished);
    if (!closed_ && running_ < max_) {
      auto task = std::make_shared<Task>();
      ++running_;
      tasks_.push_back(task);
      Task* raw = task.get();
      task->thread = std::thread([this, raw, fn = std::move(fn)] {
        fn();
        {
          std::lock_guard lk2(m_);
          raw->done = true;
          --running_;
        }
        cv_.notify_all();
      });
      started = true;
    }
  }
  // Joined after the lock is released, so other callers are not held up while these threads exit.
  for (auto& t : finished) t.join();
  return started;
}

void TaskGroup::Wait() {
  std::list<std::shared_ptr<Task>> all;
  {
    std::unique_lock lk(m_);
    closed_ = true;
    cv_.wait(lk, [&] { return running_ == 0; });
    all.swap(tasks_);
  }
  for (auto& t : all) {
    if (t->thread.joinable()) t->thread.join();
  }
}

size_t TaskGroup::Running() const {
  std::lock_guard lk(m_);
  return running_;
}

}  // namespace vantorel::base
