#pragma once
// A spawned task whose result someone waits for. The handle tells, without waiting,
// whether the task has finished; its join gives the task's value, or why the task ended
// without one (cancelled, or an exception escaped it). The value is taken by the first
// join.
//
//   auto loading = spawn_joinable(ex, load_everything(), "loading");
//   bool ready = loading.finished();
//   auto outcome = co_await loading.join();   // expected<T, JoinError>

#include <tovan/async/oneshot.hpp>
#include <tovan/async/spawn.hpp>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace tovan::async {

struct JoinError {
  std::string message;  // "task was cancelled", or "task panicked: " and what escaped
  friend bool operator==(const JoinError&, const JoinError&) = default;
};

template <class T>
class JoinHandle {
public:
  using Outcome = std::expected<T, JoinError>;

  JoinHandle() = default;
  JoinHandle(OneshotReceiver<Outcome> result, std::shared_ptr<std::atomic<bool>> done, TaskHandle task)
      : result_(std::move(result)), done_(std::move(done)), task_(std::move(task)) {}

  // False for a default-made handle, which refers to no task.
  [[nodiscard]] bool valid() const { return done_ != nullptr; }
  [[nodiscard]] bool finished() const { return done_ && (done_->load(std::memory_order_acquire) || task_.finished()); }
  // Asks the task to stop; its join then reports the cancellation.
  void abort() const { task_.cancel(); }

  // Waits for the task. A second join, or a task that went without a result, reports
  // the cancellation text.
  Task<Outcome> join() const {
    auto got = co_await result_.receive();
    if (!got) {
      co_return std::unexpected(JoinError{"task was cancelled"});
    }
    co_return std::move(*got);
  }

private:
  OneshotReceiver<Outcome> result_;
  std::shared_ptr<std::atomic<bool>> done_;
  TaskHandle task_;
};

namespace detail {

template <class T>
Task<void> run_joined(Task<T> task, OneshotSender<std::expected<T, JoinError>> result,
                      std::shared_ptr<std::atomic<bool>> done, std::string name) {
  // An escaped exception is still a bug worth the usual report; the waiter gets its text.
  auto panicked = [&name]() {
    report_task_failure(name, std::current_exception());
    return std::unexpected(JoinError{"task panicked: " + describe_exception(std::current_exception())});
  };
  std::expected<T, JoinError> outcome = std::unexpected(JoinError{"task was cancelled"});
  try {
    outcome = co_await std::move(task);
  } catch (const boost::system::system_error& e) {
    if (e.code() != boost::asio::error::operation_aborted) {
      outcome = panicked();
    }
  } catch (...) {
    outcome = panicked();
  }
  done->store(true, std::memory_order_release);
  (void)std::move(result).send(std::move(outcome));
}

}  // namespace detail

// Starts `task` like spawn() and keeps its result for one join.
template <class T>
JoinHandle<T> spawn_joinable(const Executor& ex, Task<T> task, std::string name = "task") {
  auto [tx, rx] = make_oneshot<std::expected<T, JoinError>>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  TaskHandle handle = spawn(ex, detail::run_joined(std::move(task), std::move(tx), done, name), name);
  return JoinHandle<T>(std::move(rx), std::move(done), std::move(handle));
}

}  // namespace tovan::async
