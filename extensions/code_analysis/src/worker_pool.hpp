#pragma once
// A process-wide pool of worker threads for data-parallel work: `run` spreads numbered
// tasks over the workers and the calling thread and returns when every task is done.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tovan::code_analysis {

class WorkerPool {
public:
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // One worker per hardware thread, started on first use.
  static WorkerPool& shared();

  [[nodiscard]] std::size_t size() const { return threads_.size(); }
  // Runs task(0) .. task(count - 1), at most `helpers` workers beside the caller.
  void run(std::size_t count, std::size_t helpers, const std::function<void(std::size_t)>& task);

private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tovan::code_analysis
