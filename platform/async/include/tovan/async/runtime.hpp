#pragma once
// The program's one asynchronous runtime: an io_context run by worker threads, the
// blocking pool beside it, and a two-step shutdown. Construct it once near main and
// hand its executor down; libraries take an Executor, never the Runtime.

#include <tovan/async/blocking_pool.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/base/error.hpp>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tovan::async {

struct RuntimeOptions {
  // Zero means one per logical processor.
  std::size_t worker_threads = 0;
  // Workers started with the runtime; the others of `worker_threads` start one at a time
  // once work waits for a worker (every started one busy). Zero starts them all at once.
  std::size_t initial_workers = 0;
  std::size_t max_blocking_threads = default_max_blocking_threads;
};

struct ShutdownReport {
  // Tasks still running when the stop request's grace ran out; they were cancelled
  // terminally.
  std::size_t cancelled_terminally = 0;
  // Tasks still running after the terminal cancellation's grace; their frames were
  // destroyed with the io_context.
  std::size_t abandoned = 0;

  [[nodiscard]] bool clean() const { return cancelled_terminally == 0 && abandoned == 0; }
};

namespace detail {
template <class T>
Task<void> fulfil(Task<T> task, std::shared_ptr<std::promise<T>> promise) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      promise->set_value();
    } else {
      T value = co_await std::move(task);
      promise->set_value(std::move(value));
    }
  } catch (...) {
    promise->set_exception(std::current_exception());
  }
}
}  // namespace detail

class Runtime {
public:
  // Starts the workers; a thread that cannot start is a failure value.
  static Result<std::unique_ptr<Runtime>> create(RuntimeOptions options = {});
  // As create(), but throws std::system_error when a thread cannot start.
  explicit Runtime(RuntimeOptions options = {});
  // Shuts down with the default grace when shutdown() was not called.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  [[nodiscard]] Executor executor();
  [[nodiscard]] boost::asio::io_context& context() { return context_; }
  // The workers started so far.
  [[nodiscard]] std::size_t worker_count();
  [[nodiscard]] BlockingPool& blocking() { return blocking_pool(context_); }
  // Tasks spawned on this runtime that have not finished.
  [[nodiscard]] std::size_t task_count();

  TaskHandle spawn(Task<void> task, std::string name = "task") {
    return async::spawn(executor(), std::move(task), std::move(name));
  }

  // Runs `task` to completion from a thread that is not a worker and returns its
  // result (rethrowing what escaped it; std::future_error when the runtime shut down
  // before the task finished).
  template <class T>
  T block_on(Task<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    spawn(detail::fulfil<T>(std::move(task), promise), "block_on");
    return future.get();
  }

  // Asks every task to stop (total cancellation) and waits up to `grace`; then
  // cancels the rest terminally and waits up to `grace` again; then stops the
  // workers and the blocking pool. Idempotent; must not be called from a worker.
  ShutdownReport shutdown(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
  void start_worker();
  // Starts a further worker whenever a probe posted to the context waits for one.
  void watch_load(std::stop_token stop, std::size_t most);

  boost::asio::io_context context_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::mutex workers_mutex_;
  std::vector<std::thread> workers_;
  std::optional<std::jthread> load_watch_;
  std::optional<ShutdownReport> report_;
  // Set by the first worker whose run() returned; shutdown waits on it for the drain.
  std::mutex drained_mutex_;
  std::condition_variable drained_cv_;
  bool drained_ = false;
};

}  // namespace tovan::async
