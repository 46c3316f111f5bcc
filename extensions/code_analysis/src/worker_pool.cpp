/*
 * Spreads the numbered tasks of a `run` call over long-lived threads that wait on one queue
 * guarded by `mutex_`. The caller queues helper jobs, then takes indices from the same counter, so
 * work advances even while the workers are busy. The counter and the tally of helpers live on the
 * caller's stack, so `run` waits for its helpers before returning.
 */
#include "worker_pool.hpp"

#include <algorithm>
#include <atomic>

namespace tovan::code_analysis {

WorkerPool::WorkerPool(std::size_t threads) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

WorkerPool& WorkerPool::shared() {
  static WorkerPool pool(std::max<std::size_t>(1, std::thread::hardware_concurrency()));
  return pool;
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Tests the queue, not `stopping_`, so jobs already queued still run before shutdown.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

void WorkerPool::run(std::size_t count, std::size_t helpers, const std::function<void(std::size_t)>& task) {
  // Tasks are taken in turn from one counter, so an idle thread takes over what a busy
  // one has not started.
  struct Shared {
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t running = 0;
  } shared;
  auto drain = [&shared, count, &task] {
    for (std::size_t i = shared.next.fetch_add(1); i < count; i = shared.next.fetch_add(1)) task(i);
  };
  // The caller takes a share too, so 3 tasks need at most 2 helpers; the zero test keeps `count -
  // 1` from wrapping.
  helpers = std::min({helpers, size(), count > 0 ? count - 1 : 0});
  shared.running = helpers;
  {
    std::lock_guard lock(mutex_);
    for (std::size_t h = 0; h < helpers; ++h) {
      jobs_.push_back([&shared, drain] {
        drain();
        std::lock_guard done(shared.mutex);
        // Notifying under the lock keeps the caller from destroying `shared` while a helper still
        // uses `finished`.
        if (--shared.running == 0) shared.finished.notify_all();
      });
    }
  }
  wake_.notify_all();
  drain();
  std::unique_lock lock(shared.mutex);
  shared.finished.wait(lock, [&shared] { return shared.running == 0; });
}

}  // namespace tovan::code_analysis
