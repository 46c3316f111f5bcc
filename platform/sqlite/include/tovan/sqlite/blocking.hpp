#pragma once
// Where blocking database work runs: a bounded set of worker threads beside the async
// runtime, so a statement that waits on a lock never stalls a runtime thread. A
// coroutine awaits `run_blocking`; the work runs on a worker and the coroutine resumes
// on its own executor.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace tovan::sqlite {

class BlockingExecutor {
public:
  virtual ~BlockingExecutor() = default;
  // Runs the work on some worker thread, later.
  virtual void post(std::function<void()> work) = 0;
};

// A fixed pool of worker threads; joined when the last reference goes.
[[nodiscard]] std::shared_ptr<BlockingExecutor> make_worker_pool(std::size_t threads);

// Runs work on the executor and resumes on the awaiting coroutine's executor.
boost::asio::awaitable<void> run_blocking_void(BlockingExecutor& executor, std::function<void()> work);

// The same with a result. The work owns what it captures, so it stays valid even when
// the awaiting side is gone before the worker finishes.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(BlockingExecutor& executor, F work) {
  using R = std::invoke_result_t<F&>;
  auto slot = std::make_shared<std::optional<R>>();
  auto shared_work = std::make_shared<F>(std::move(work));
  // Named, not a temporary inside the co_await: g++ 12 mishandles the lifetime of such
  // temporaries in coroutines.
  std::function<void()> job = [slot, shared_work] { slot->emplace((*shared_work)()); };
  auto waiting = run_blocking_void(executor, std::move(job));
  co_await std::move(waiting);
  co_return std::move(**slot);
}

}  // namespace tovan::sqlite
