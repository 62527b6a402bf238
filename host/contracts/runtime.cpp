/*
 * Runs spawned tasks on one process-wide pool. spawn_task pushes each task onto a mutex-guarded
 * queue; each worker thread waits on the condition variable, takes the front task and runs it.
 */
#include "host/contracts/runtime.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "host/contracts/app.h"

namespace plink {
namespace {

class WorkerPool {
 public:
  WorkerPool() {
    // hardware_concurrency may answer 0; the clamp still gives at least two workers and never more
    // than eight.
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    for (unsigned i = 0; i < n; ++i) {
      spawn_thread_or_stop([this] { work(); }, {.name = "plink-worker"});
    }
  }

  void push(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      // The task runs outside the lock, so other workers keep taking tasks meanwhile.
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace

void spawn_task(std::function<void()> task) {
  // Created on first use and never destroyed: workers run until the process ends.
  static WorkerPool* pool = new WorkerPool();
  pool->push(std::move(task));
}

}  // namespace plink
