#pragma once
// A queue of blocking jobs that run one after another, in submission order, on the
// blocking pool: at most one pool thread serves a lane at a time. Work that shares one
// resource which is cheap to keep but dear to multiply (a database file, whose every
// extra connection is opened, configured and prepared again) goes through one lane.

#include <tovan/async/blocking_pool.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace tovan::async {

class SerialLane {
public:
  SerialLane() : state_(std::make_shared<State>()) {}
  SerialLane(const SerialLane&) = delete;
  SerialLane& operator=(const SerialLane&) = delete;

  // Queues `job` behind the lane's earlier jobs; when none runs, a pool thread starts
  // draining the lane. A pool that has shut down drops the lane's waiting jobs unrun.
  void submit(BlockingPool& pool, std::move_only_function<void()> job);

  // Runs `fn` on the caller at once when the lane is idle (no job runs or waits), and
  // nothing when it is busy: for a short answer that is not worth two thread hops, but
  // must not overtake jobs already queued. Jobs submitted meanwhile wait behind it.
  template <class F>
  std::optional<std::invoke_result_t<F&>> run_if_idle(BlockingPool& pool, F&& fn) {
    static_assert(!std::is_void_v<std::invoke_result_t<F&>>);
    {
      std::lock_guard lock(state_->mutex);
      if (state_->draining) {
        return std::nullopt;
      }
      state_->draining = true;
    }
    struct Release {
      SerialLane& lane;
      BlockingPool& pool;
      ~Release() { lane.release(pool); }
    } release{*this, pool};
    return std::optional<std::invoke_result_t<F&>>(fn());
  }

private:
  struct State {
    std::mutex mutex;
    std::deque<std::move_only_function<void()>> queue;
    bool draining = false;
  };
  struct DrainTicket {
    explicit DrainTicket(std::shared_ptr<State> s) : state(std::move(s)) {}
    DrainTicket(DrainTicket&& other) noexcept : state(std::move(other.state)), ran(other.ran) {}
    DrainTicket& operator=(DrainTicket&&) = delete;
    ~DrainTicket();
    std::shared_ptr<State> state;
    bool ran = false;
  };
  static void drain(const std::shared_ptr<State>& state);
  // Ends a caller's hold of the lane: starts draining what was queued meanwhile.
  void release(BlockingPool& pool);
  void start_drain(BlockingPool& pool);
  std::shared_ptr<State> state_;
};

// Runs `fn` on `lane` (over the current executor's blocking pool) and resumes with its
// result, as `blocking(fn)` does.
template <class F>
Task<std::invoke_result_t<F&>> blocking(SerialLane& lane, F fn) {
  auto ex = co_await boost::asio::this_coro::executor;
  BlockingPool& pool = blocking_pool(boost::asio::query(ex, boost::asio::execution::context));
  co_return co_await detail::run_blocking(
      [&lane, &pool](std::move_only_function<void()> job) { lane.submit(pool, std::move(job)); }, std::move(fn));
}

}  // namespace tovan::async
