#include "base/worker_pool.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include "base/log.h"

namespace vantorel::base {

WorkerPool::WorkerPool(Limits limits, Context ctx, Clock& clock, StartThread start)
    : limits_(limits),
      ctx_(std::move(ctx)),
      clock_(clock),
      start_(std::move(start)),
      queue_(limits.queued) {}

WorkerPool::~WorkerPool() { Close(); }

WorkerPool::Posted WorkerPool::Post(std::function<void()> job) {
  std::list<worker> ended;
  std::vector<std::function<void()>> dropped;
  Posted res = Posted::Queued;
  std::optional<std::string> startError;  // logged outside the lock
  {
    std::lock_guard lk(m_);
    reapLocked(ended);
    if (closed_ || ctx_.Cancelled()) {
      res = Posted::Refused;
      takeQueuedLocked(dropped);
    } else if (!idle_.empty()) {
      // An idle worker means an empty queue: handing over keeps the order.
      worker* w = idle_.back();
      idle_.pop_back();
      w->idle = false;
      w->job = std::move(job);
      ++running_;
      w->wake.Send();
    } else if (live_ < std::max<size_t>(1, limits_.workers)) {
      auto it = workers_.emplace(workers_.end());
      worker& w = *it;
      w.job = std::move(job);
      ++live_;
      ++running_;
      // The one place a thread that cannot be started (no memory, no threads left) becomes a
      // value: the count is undone and the job refused, never the program ended.
      try {
        auto body = [this, &w] { run(w); };
        w.thread = start_ ? start_(body) : std::thread(body);
        startFailed_ = false;
      } catch (const std::exception& e) {
        dropped.push_back(std::move(w.job));
        workers_.erase(it);
        --live_;
        --running_;
        cv_.notify_all();
        res = Posted::Refused;
        // Once a run of failures: under a shortage every post would say it again.
        if (!startFailed_) startError = e.what();
        startFailed_ = true;
      }
    } else if (queue_.Size() < limits_.queued) {
      queue_.TrySend(std::move(job));
    } else if (limits_.dropOldest && limits_.queued > 0) {
      if (auto oldest = queue_.TryReceive()) dropped.push_back(std::move(*oldest));
      queue_.TrySend(std::move(job));
      res = Posted::DroppedOldest;
    } else {
      res = Posted::Refused;
    }
  }
  // What a job holds is let go outside the lock.
  dropped.clear();
  for (auto& w : ended) w.thread.join();
  if (startError) Logf("worker pool: could not start a worker: {}", *startError);
  return res;
}

void WorkerPool::run(worker& w) {
  std::unique_lock lk(m_);
  for (;;) {
    std::function<void()> job;
    if (w.job) {
      job = std::move(w.job);
      w.job = nullptr;
    } else if (closed_ || ctx_.Cancelled()) {
      break;
    } else if (auto next = queue_.TryReceive()) {
      job = std::move(*next);
      ++running_;
    } else if (limits_.idle <= Duration::zero()) {
      break;
    } else {
      w.idle = true;
      idle_.push_back(&w);
      lk.unlock();
      (void)clock_.Sleep(ctx_, limits_.idle, &w.wake);
      lk.lock();
      // A hand-over that came as the wait ended leaves its signal behind.
      (void)w.wake.TryReceive();
      if (!w.idle) continue;  // handed a job, or woken by Close
      idle_.erase(std::find(idle_.begin(), idle_.end(), &w));
      w.idle = false;
      break;  // nothing came in time, or cancelled
    }
    lk.unlock();
    job();
    job = nullptr;
    lk.lock();
    --running_;
    cv_.notify_all();
  }
  // Cancelled: nothing will run what waits, so it goes now rather than at Close, and its owner
  // hears of it (the loop ends on an empty queue otherwise).
  std::vector<std::function<void()>> dropped;
  takeQueuedLocked(dropped);
  if (!dropped.empty()) {
    lk.unlock();
    dropped.clear();
    lk.lock();
  }
  w.ended = true;
  --live_;
  cv_.notify_all();
}

void WorkerPool::reapLocked(std::list<worker>& ended) {
  for (auto it = workers_.begin(); it != workers_.end();) {
    auto next = std::next(it);
    if (it->ended) ended.splice(ended.end(), workers_, it);
    it = next;
  }
}

void WorkerPool::takeQueuedLocked(std::vector<std::function<void()>>& out) {
  while (auto job = queue_.TryReceive()) out.push_back(std::move(*job));
}

void WorkerPool::Flush() {
  std::unique_lock lk(m_);
  cv_.wait(lk, ctx_.Token(), [&] { return closed_ || (running_ == 0 && queue_.Size() == 0); });
}

void WorkerPool::Close() {
  std::list<worker> all;
  std::vector<std::function<void()>> dropped;
  {
    std::unique_lock lk(m_);
    closed_ = true;
    takeQueuedLocked(dropped);
    for (worker* w : idle_) {
      w->idle = false;
      w->wake.Send();
    }
    idle_.clear();
    cv_.notify_all();
    cv_.wait(lk, [&] { return live_ == 0; });
    all.swap(workers_);
  }
  dropped.clear();
  for (auto& w : all) w.thread.join();
}

size_t WorkerPool::Workers() const {
  std::lock_guard lk(m_);
  return live_;
}

size_t WorkerPool::Busy() const {
  std::lock_guard lk(m_);
  return running_ + queue_.Size();
}

}  // namespace vantorel::base
