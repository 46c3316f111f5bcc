#include <tovan/async/runtime.hpp>
#include <tovan/async/serial_lane.hpp>

#include "async_test_support.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tovan::async {
namespace {

using testing::eventually;
using namespace std::chrono_literals;

struct Order {
  std::mutex mutex;
  std::vector<int> seen;
  std::atomic<int> active{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
};

Task<void> lane_job(SerialLane* lane, Order* order, int n) {
  const int echoed = co_await blocking(*lane, [order, n] {
    const int now = ++order->active;
    int seen = order->most.load();
    while (now > seen && !order->most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(2ms);  // long enough for the next job to overlap if it could
    {
      std::lock_guard lock(order->mutex);
      order->seen.push_back(n);
    }
    --order->active;
    return n;
  });
  EXPECT_EQ(echoed, n);
  ++order->done;
}

// However many callers submit at once, a lane's jobs run one at a time and in order, on
// one pool thread, while the pool could have served them all in parallel.
TEST(SerialLane, RunsJobsOneAtATimeInSubmissionOrder) {
  Runtime runtime(RuntimeOptions{.worker_threads = 1, .max_blocking_threads = 8});
  SerialLane lane;
  Order order;
  constexpr int jobs = 12;
  for (int i = 0; i < jobs; ++i) {
    runtime.spawn(lane_job(&lane, &order, i));
  }
  ASSERT_TRUE(eventually([&] { return order.done.load() == jobs; }));
  EXPECT_EQ(order.most.load(), 1);
  std::vector<int> expected;
  for (int i = 0; i < jobs; ++i) expected.push_back(i);
  EXPECT_EQ(order.seen, expected);
  EXPECT_EQ(runtime.blocking().thread_count(), 1u);
}

Task<int> throwing_then_value(SerialLane* lane, std::atomic<bool>* caught) {
  try {
    co_await blocking(*lane, []() -> int { throw std::runtime_error("boom"); });
  } catch (const std::runtime_error&) {
    caught->store(true);
  }
  co_return co_await blocking(*lane, [] { return 5; });
}

// A job that throws reaches its own caller, and the lane goes on serving the next one.
TEST(SerialLane, AThrowingJobDoesNotStopTheLane) {
  Runtime runtime(RuntimeOptions{.worker_threads = 1, .max_blocking_threads = 2});
  SerialLane lane;
  std::atomic<bool> caught{false};
  EXPECT_EQ(runtime.block_on(throwing_then_value(&lane, &caught)), 5);
  EXPECT_TRUE(caught.load());
}

// After its pool has shut down a lane drops what it is given, as the pool does, so no
// waiter keeps the pool's executor busy.
TEST(SerialLane, JobsGivenAfterThePoolShutDownAreDropped) {
  BlockingPool pool(2);
  pool.shutdown();
  SerialLane lane;
  std::atomic<int> ran{0};
  auto token = std::make_shared<int>(0);
  lane.submit(pool, [&ran, token] { ++ran; });
  lane.submit(pool, [&ran, token] { ++ran; });
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(token.use_count(), 1);  // both jobs, and what they held, are gone
}

// An idle lane runs the caller's function at once on the caller's thread and holds
// jobs given meanwhile behind it; a busy lane declines and runs nothing.
TEST(SerialLane, RunIfIdleRunsOnTheCallerOnlyWhenNothingIsQueued) {
  BlockingPool pool(2);
  SerialLane lane;
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> queued_ran{false};
  auto inline_run = lane.run_if_idle(pool, [&] {
    lane.submit(pool, [&] { queued_ran = true; });
    std::this_thread::sleep_for(20ms);  // time enough for the job to run if it were let through
    return std::make_pair(std::this_thread::get_id(), queued_ran.load());
  });
  ASSERT_TRUE(inline_run);
  EXPECT_EQ(inline_run->first, caller);
  EXPECT_FALSE(inline_run->second);
  ASSERT_TRUE(eventually([&] { return queued_ran.load(); }));

  std::atomic<bool> release{false};
  std::atomic<bool> started{false};
  lane.submit(pool, [&] {
    started = true;
    while (!release) std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  bool ran = false;
  EXPECT_FALSE(lane.run_if_idle(pool, [&] { return ran = true; }));
  EXPECT_FALSE(ran);
  release = true;
  ASSERT_TRUE(eventually([&] { return lane.run_if_idle(pool, [] { return 1; }).has_value(); }));
}

}  // namespace
}  // namespace tovan::async
