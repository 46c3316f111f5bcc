#include <tovan/async/every_worker.hpp>
#include <tovan/async/idle_threads.hpp>
#include <tovan/async/lane.hpp>
#include <tovan/async/runtime.hpp>
#include <tovan/async/strand.hpp>

#include "async_test_support.hpp"

#include <boost/asio/post.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace tovan::async {
namespace {

using testing::eventually;
using namespace std::chrono_literals;

struct Visits {
  std::mutex mutex;
  std::set<std::thread::id> threads;
  int each = 0;
  int each_when_then_ran = -1;
  std::atomic<int> then{0};
};

// Sent through a strand, the work still reaches every worker, each once, and what
// follows runs once, after all of them.
TEST(EveryWorker, RunsOnEachWorkerOnceThenOnce) {
  Visits visits;
  Runtime runtime(RuntimeOptions{.worker_threads = 4});
  on_every_worker(
      fresh_strand(runtime.executor()),
      [&] {
        std::lock_guard lock(visits.mutex);
        visits.threads.insert(std::this_thread::get_id());
        ++visits.each;
      },
      [&] {
        {
          std::lock_guard lock(visits.mutex);
          visits.each_when_then_ran = visits.each;
        }
        ++visits.then;
      },
      5s);
  ASSERT_TRUE(eventually([&] { return visits.then.load() == 1; }));
  std::this_thread::sleep_for(50ms);
  std::lock_guard lock(visits.mutex);
  EXPECT_EQ(visits.then.load(), 1);
  EXPECT_EQ(visits.each, 4);
  EXPECT_EQ(visits.each_when_then_ran, 4);
  EXPECT_EQ(visits.threads.size(), 4u);
  EXPECT_EQ(started_workers(runtime.context()), 4u);
}

// A worker held by a long job is missed, not waited for: the others go on after their
// hold and what follows still runs once the work has run as often as there are workers.
TEST(EveryWorker, AWorkerHeldByALongJobIsNotWaitedFor) {
  std::mutex hold_mutex;
  std::condition_variable hold_cv;
  bool released = false;
  std::atomic<bool> holding{false};
  std::thread::id held_thread;
  Visits visits;
  // Last, so that its workers are joined before what they use goes.
  Runtime runtime(RuntimeOptions{.worker_threads = 3});
  boost::asio::post(runtime.context(), [&] {
    held_thread = std::this_thread::get_id();
    holding = true;
    std::unique_lock lock(hold_mutex);
    hold_cv.wait(lock, [&] { return released; });
  });
  ASSERT_TRUE(eventually([&] { return holding.load(); }));
  on_every_worker(
      runtime.executor(),
      [&] {
        std::lock_guard lock(visits.mutex);
        visits.threads.insert(std::this_thread::get_id());
        ++visits.each;
      },
      [&] { ++visits.then; }, 20ms);
  const bool then_ran = eventually([&] { return visits.then.load() == 1; }, 10s);
  {
    std::lock_guard lock(hold_mutex);
    released = true;
  }
  hold_cv.notify_all();
  ASSERT_TRUE(then_ran);
  std::lock_guard lock(visits.mutex);
  EXPECT_EQ(visits.each, 3);
  EXPECT_EQ(visits.threads.count(held_thread), 0u);
}

// Idle threads of every pool end at once, a lane's too; a job that comes after is still
// run, on a thread started for it.
TEST(IdleThreads, RetiringEndsTheIdleThreadsOfEveryPool) {
  Runtime runtime(RuntimeOptions{.worker_threads = 2, .max_blocking_threads = 8});
  Lane lane(2);
  for (int i = 0; i < 4; ++i) {
    runtime.block_on(blocking([] { std::this_thread::sleep_for(20ms); }));
  }
  auto both = [&]() -> Task<void> {
    auto a = lane.run([] { std::this_thread::sleep_for(20ms); });
    auto b = lane.run([] { std::this_thread::sleep_for(20ms); });
    co_await std::move(a);
    co_await std::move(b);
  };
  runtime.block_on(both());
  ASSERT_GE(runtime.blocking().thread_count(), 1u);
  ASSERT_GE(lane.thread_count(), 1u);
  retire_idle_blocking_threads();
  EXPECT_TRUE(eventually([&] { return runtime.blocking().thread_count() == 0 && lane.thread_count() == 0; }, 5s));
  EXPECT_EQ(runtime.block_on(blocking([] { return 7; })), 7);
  auto on_lane = [&]() -> Task<int> {
    auto eight = lane.run([] { return 8; });
    co_return co_await std::move(eight);
  };
  EXPECT_EQ(runtime.block_on(on_lane()), 8);
}

}  // namespace
}  // namespace tovan::async
