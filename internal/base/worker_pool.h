// Workers fed by a bounded queue: started when a job finds none free, up to a cap, and ended
// after a while with nothing to do, so an idle program keeps none.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"

namespace vantorel::base {

class WorkerPool {
 public:
  // Each owner states its bounds where it makes the pool.
  struct Limits {
    size_t workers = 1;       // threads at once (0 counts as 1)
    size_t queued = 0;        // jobs waiting while every worker is busy
    Duration idle{};          // a worker with nothing to do this long ends; zero: at once
    bool dropOldest = false;  // a full queue drops its oldest job instead of refusing the new one
  };
  enum class Posted { Queued, DroppedOldest, Refused };
  // Starts a worker's thread, throwing as std::thread does when it cannot; tests pass one that
  // fails.
  using StartThread = std::function<std::thread(std::function<void()>)>;

  // Jobs are taken until ctx is cancelled; then the queued ones are dropped unrun, by the next
  // Post or the first worker to see it, without waiting for Close. The idle wait runs on clock.
  explicit WorkerPool(Limits limits, Context ctx = {}, Clock& clock = SystemClock(),
                      StartThread start = {});
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Hands job to an idle worker, a new one, or the queue; jobs of one worker run in order, so a
  // pool of one keeps the order they were posted in. Refused once closed or cancelled, and when
  // the worker it needs cannot be started (the job is then let go unrun).
  Posted Post(std::function<void()> job);
  // Until no job waits or runs; at once when closed or cancelled.
  void Flush();
  // Refuses new jobs, drops the queued ones, lets the running ones end and joins every worker.
  void Close();
  // Workers alive, busy or idle.
  size_t Workers() const;
  // Jobs queued or running.
  size_t Busy() const;

 private:
  struct worker {
    std::thread thread;
    Wake wake;                  // a job handed over, or the pool's end
    std::function<void()> job;  // handed to this worker by Post
    bool idle = false;
    bool ended = false;
  };
  void run(worker& w);
  // Moves the workers that ended on their own out, to be joined outside the lock.
  void reapLocked(std::list<worker>& ended);
  // Moves the queued jobs out, to be let go outside the lock.
  void takeQueuedLocked(std::vector<std::function<void()>>& out);

  const Limits limits_;
  const Context ctx_;
  Clock& clock_;
  const StartThread start_;
  mutable std::mutex m_;
  std::condition_variable_any cv_;  // a job ended, a worker ended
  Chan<std::function<void()>> queue_;
  std::list<worker> workers_;  // stable addresses for the threads
  std::vector<worker*> idle_;  // the last to go idle is handed work first; the others time out
  size_t live_ = 0;            // workers not ended
  size_t running_ = 0;         // jobs handed to a worker and not yet done
  bool closed_ = false;
  bool startFailed_ = false;  // the last start failed and was logged
};

}  // namespace vantorel::base
