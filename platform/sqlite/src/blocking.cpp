/*
 * Runs blocking work away from the coroutine that awaits it. The work goes to a BlockingExecutor,
 * here backed by a thread pool, and once it returns the completion handler is posted back to the
 * executor associated with it, so the coroutine does not resume on a pool thread.
 */
#include "tovan/sqlite/blocking.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tovan::sqlite {

namespace asio = boost::asio;

namespace {

class WorkerPool final : public BlockingExecutor {
public:
  explicit WorkerPool(std::size_t threads) : pool_(threads) {}
  // Waits for work already posted, so destruction can block for as long as that work runs.
  ~WorkerPool() override { pool_.join(); }
  void post(std::function<void()> work) override { asio::post(pool_, std::move(work)); }

private:
  asio::thread_pool pool_;
};

}  // namespace

std::shared_ptr<BlockingExecutor> make_worker_pool(std::size_t threads) {
  return std::make_shared<WorkerPool>(threads == 0 ? 1 : threads);
}

asio::awaitable<void> run_blocking_void(BlockingExecutor& executor, std::function<void()> work) {
  // Not a coroutine itself: async_initiate hands back the awaitable.
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&executor, work = std::move(work)](auto handler) mutable {
        auto exec = asio::get_associated_executor(handler);
        using Handler = decltype(handler);
        struct Pending {
          Handler handler;
          // Keeps the awaiting side's executor supplied with outstanding work, so its context does
          // not stop while the job is still on the pool.
          asio::executor_work_guard<decltype(exec)> guard;
        };
        // std::function needs a copyable callable; the handler is move-only.
        auto pending = std::make_shared<Pending>(Pending{std::move(handler), asio::make_work_guard(exec)});
        executor.post([work = std::move(work), pending]() mutable {
          work();
          auto exec2 = pending->guard.get_executor();
          asio::post(exec2, [pending]() mutable {
            // Taken out of the shared state first, so the guard can be released before the handler
            // runs.
            auto h = std::move(pending->handler);
            pending->guard.reset();
            std::move(h)();
          });
        });
      },
      asio::use_awaitable);
}

}  // namespace tovan::sqlite
