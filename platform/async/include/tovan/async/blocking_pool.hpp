#pragma once
// A bounded pool of threads for synchronous work (SQLite calls, file I/O) so that it
// never occupies a runtime worker. Threads start on demand up to the bound and end
// after idling; jobs beyond the bound queue in order.

#include <tovan/async/detail/completion.hpp>
#include <tovan/async/spawn.hpp>

#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace tovan::async {

inline constexpr std::size_t default_max_blocking_threads = 512;

class BlockingPool {
public:
  explicit BlockingPool(std::size_t max_threads = default_max_blocking_threads,
      std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `job` on a pool thread. After shutdown the job is dropped unrun. When no
  // pool thread exists and none can be started, the job runs on the caller.
  void submit(std::move_only_function<void()> job);

  // Lets running jobs finish, drops queued ones and joins every thread.
  void shutdown();

  [[nodiscard]] std::size_t max_threads() const;
  [[nodiscard]] std::size_t thread_count() const;

private:
  struct State;
  static void work(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

// The pool serving an execution context: the one its runtime configured, or one with
// the default bound created on first use.
BlockingPool& blocking_pool(boost::asio::execution_context& context);
// Installs a pool with the given bound for `context`; fails (returns false) when the
// context already has one.
bool install_blocking_pool(boost::asio::execution_context& context, std::size_t max_threads);

namespace detail {

// Hands `fn` to `submit` as a job that completes the awaiting task with its result or
// its exception; what runs the job (the pool itself, a lane over it) is the caller's.
template <class Submit, class F>
Task<std::invoke_result_t<F&>> run_blocking(Submit submit, F fn) {
  using R = std::invoke_result_t<F&>;
  using Stored = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
  auto initiation = [&submit, &fn](auto handler) {
    detail::Completion<std::exception_ptr, Stored> done(std::move(handler));
    submit([job = std::move(fn), done = std::move(done)]() mutable {
      std::exception_ptr error;
      Stored result{};
      try {
        if constexpr (std::is_void_v<R>) {
          job();
          result = true;
        } else {
          result.emplace(job());
        }
      } catch (...) {
        error = std::current_exception();
      }
      done(std::move(error), std::move(result));
    });
  };
  auto op = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
      void(std::exception_ptr, Stored)>(std::move(initiation), boost::asio::use_awaitable);
  Stored result = co_await std::move(op);
  if constexpr (!std::is_void_v<R>) {
    co_return std::move(*result);
  }
}

}  // namespace detail

// Runs `fn` on the blocking pool of the current executor's context and resumes with
// its result: `auto rows = co_await blocking([&] { return db.query(); });`
// An exception thrown by `fn` is rethrown in the awaiting task. The wait cannot be
// cancelled: a synchronous call cannot be interrupted.
template <class F>
Task<std::invoke_result_t<F&>> blocking(F fn) {
  auto ex = co_await boost::asio::this_coro::executor;
  BlockingPool& pool = blocking_pool(boost::asio::query(ex, boost::asio::execution::context));
  co_return co_await detail::run_blocking(
      [&pool](std::move_only_function<void()> job) { pool.submit(std::move(job)); }, std::move(fn));
}

}  // namespace tovan::async
