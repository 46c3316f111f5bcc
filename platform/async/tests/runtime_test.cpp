#include <tovan/async/cancellation_token.hpp>
#include <tovan/async/first_of.hpp>
#include <tovan/async/idle_threads.hpp>
#include <tovan/async/lane.hpp>
#include <tovan/async/runtime.hpp>
#include <tovan/async/strand.hpp>
#include <tovan/async/timer.hpp>

#include "async_test_support.hpp"

#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tovan::async {
namespace {

using testing::eventually;
using namespace std::chrono_literals;

Task<int> answer() {
  co_await sleep_for(1ms);
  co_return 42;
}

Task<void> throw_boom() {
  co_await sleep_for(1ms);
  throw std::runtime_error("boom");
}

class RuntimeSpawn : public testing::RuntimeTest {
protected:
  void TearDown() override { set_task_failure_hook(nullptr); }
};

TEST_F(RuntimeSpawn, BlockOnReturnsTheResultAndRethrows) {
  EXPECT_EQ(run(answer()), 42);
  EXPECT_THROW(run(throw_boom()), std::runtime_error);
}

// Holds its worker until `count` tasks have arrived, as a turn's work holds one; counts
// in `met` when they all did within the limit.
Task<void> meet(std::shared_ptr<std::atomic<int>> arrived, int count, std::shared_ptr<std::atomic<int>> met) {
  ++*arrived;
  if (eventually([&] { return arrived->load() >= count; }, 5s)) ++*met;
  co_return;
}

Task<void> spawn_meetings(std::shared_ptr<std::atomic<int>> arrived, int count, std::shared_ptr<std::atomic<int>> met) {
  auto ex = co_await boost::asio::this_coro::executor;
  for (int i = 0; i < count; ++i) spawn(fresh_strand(ex), meet(arrived, count, met), "meeting");
}

Task<void> spawn_spawner(std::shared_ptr<std::atomic<int>> arrived, int count, std::shared_ptr<std::atomic<int>> met) {
  auto ex = co_await boost::asio::this_coro::executor;
  spawn(ex, spawn_meetings(arrived, count, met), "spawner");
  co_return;
}

// Tasks spawned on fresh strands of a task's executor (itself a task spawned from a
// task) run side by side on the workers, not one at a time inside their parent's turns.
TEST_F(RuntimeSpawn, TasksOnFreshStrandsOfATaskRunSideBySide) {
  constexpr int kTasks = 3;  // the fixture's runtime has four workers
  auto arrived = std::make_shared<std::atomic<int>>(0);
  auto met = std::make_shared<std::atomic<int>>(0);
  run(spawn_spawner(arrived, kTasks, met));
  ASSERT_TRUE(eventually([&] { return arrived->load() == kTasks; }));
  EXPECT_TRUE(eventually([&] { return met->load() == kTasks; }, 15s))
      << met->load() << " of " << kTasks << " tasks ran beside the others";
}

TEST_F(RuntimeSpawn, AnEscapingExceptionIsReportedAndTheRuntimeGoesOn) {
  std::promise<std::pair<std::string, std::string>> reported;
  set_task_failure_hook([&](std::string_view task, std::string_view what) {
    reported.set_value({std::string(task), std::string(what)});
  });
  auto handle = runtime.spawn(throw_boom(), "exploder");
  auto future = reported.get_future();
  ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(future.get(), (std::pair<std::string, std::string>{"exploder", "boom"}));
  ASSERT_TRUE(eventually([&] { return handle.finished(); }));
  EXPECT_EQ(run(answer()), 42);
}

Task<void> sleep_long(std::shared_ptr<std::atomic<bool>> ended) {
  try {
    co_await sleep_for(1h);
  } catch (...) {
    ended->store(true);
    throw;
  }
}

TEST_F(RuntimeSpawn, CancelledTaskEndsWithoutAFailureReport) {
  std::atomic<int> reports{0};
  set_task_failure_hook([&](std::string_view, std::string_view) { ++reports; });
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto handle = runtime.spawn(sleep_long(ended));
  handle.cancel();
  ASSERT_TRUE(eventually([&] { return handle.finished(); }));
  EXPECT_TRUE(ended->load());
  EXPECT_EQ(reports.load(), 0);
  EXPECT_EQ(runtime.task_count(), 0u);
}

struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> active{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};

  void pass() {
    int now = ++active;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return open; });
    --active;
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

Task<void> blocking_job(Gate* gate) {
  co_await blocking([gate] { gate->pass(); });
  ++gate->done;
}

TEST(RuntimeBlocking, PoolNeverExceedsItsBound) {
  Runtime runtime(RuntimeOptions{.worker_threads = 2, .max_blocking_threads = 3});
  Gate gate;
  for (int i = 0; i < 9; ++i) {
    runtime.spawn(blocking_job(&gate));
  }
  ASSERT_TRUE(eventually([&] { return gate.active.load() == 3; }));
  // The jobs beyond the bound must stay queued however long they wait.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(gate.active.load(), 3);
  EXPECT_LE(runtime.blocking().thread_count(), 3u);
  gate.release();
  ASSERT_TRUE(eventually([&] { return gate.done.load() == 9; }));
  EXPECT_EQ(gate.most.load(), 3);
}

// Threads start and end while jobs come from many threads at once and idle threads are
// retired between them: every job runs once, never more at a time than the bound, and
// shutting down ends every thread the pool started.
TEST(RuntimeBlocking, EveryJobRunsOnceWhileThreadsStartAndRetire) {
  constexpr int submitters = 8;
  constexpr int jobs_each = 300;
  BlockingPool pool(4, 10s);
  std::atomic<int> ran{0};
  std::atomic<int> active{0};
  std::atomic<int> most{0};
  auto job = [&] {
    const int now = ++active;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    --active;
    ++ran;
  };
  std::atomic<bool> submitting{true};
  std::thread retirer([&] {
    while (submitting.load()) {
      retire_idle_blocking_threads();
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < submitters; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < jobs_each; ++i) pool.submit(job);
    });
  }
  for (auto& t : threads) t.join();
  submitting = false;
  retirer.join();
  ASSERT_TRUE(eventually([&] { return ran.load() == submitters * jobs_each; }, 10s));
  EXPECT_LE(most.load(), 4);
  EXPECT_LE(pool.thread_count(), 4u);
  pool.shutdown();
  EXPECT_EQ(pool.thread_count(), 0u);
}

Task<void> lane_job(Lane* lane, Gate* gate) {
  co_await lane->run([gate] { gate->pass(); });
  ++gate->done;
}

// A lane holds at most its width of threads: its other jobs wait as tasks, and the
// runtime's blocking pool starts no thread for them.
TEST(RuntimeBlocking, ALaneHoldsNoMoreThreadsThanItsWidth) {
  Runtime runtime(RuntimeOptions{.worker_threads = 2, .max_blocking_threads = 64});
  Lane lane(2);
  Gate gate;
  for (int i = 0; i < 20; ++i) {
    runtime.spawn(lane_job(&lane, &gate));
  }
  ASSERT_TRUE(eventually([&] { return gate.active.load() == 2; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(gate.active.load(), 2);
  EXPECT_LE(lane.thread_count(), 2u);
  EXPECT_EQ(runtime.blocking().thread_count(), 0u);
  gate.release();
  ASSERT_TRUE(eventually([&] { return gate.done.load() == 20; }));
  EXPECT_EQ(gate.most.load(), 2);
}

// Workers beyond the first start only once work waits for one: a busy worker gets a
// second, an idle runtime keeps the one it started with, and none goes past the bound.
TEST(RuntimeWorkers, FurtherWorkersStartOnlyWhileWorkWaits) {
  // Holds every worker it reaches until released, as a handler that runs long would.
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  std::atomic<int> held{0};
  std::atomic<bool> ran{false};
  Runtime runtime(RuntimeOptions{.worker_threads = 3, .initial_workers = 1});
  // Lets the held workers go before the runtime is shut down, however the test ends.
  struct Release {
    std::mutex& mutex;
    std::condition_variable& cv;
    bool& released;
    ~Release() {
      {
        std::lock_guard lock(mutex);
        released = true;
      }
      cv.notify_all();
    }
  } release{mutex, cv, released};
  EXPECT_EQ(runtime.worker_count(), 1u);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(runtime.worker_count(), 1u) << "an idle runtime started workers";

  auto hold = [&] {
    ++held;
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return released; });
  };
  boost::asio::post(runtime.context(), hold);
  ASSERT_TRUE(eventually([&] { return held.load() == 1; }));
  boost::asio::post(runtime.context(), [&] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); })) << "work waited with no worker started for it";
  EXPECT_EQ(runtime.worker_count(), 2u);
  boost::asio::post(runtime.context(), hold);
  boost::asio::post(runtime.context(), hold);
  ASSERT_TRUE(eventually([&] { return held.load() == 3; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(runtime.worker_count(), 3u);
}

Task<std::string> blocking_value() {
  std::string text = co_await blocking([] { return std::string("from the pool"); });
  co_return text;
}

Task<void> blocking_throws() {
  co_await blocking([]() -> int { throw std::logic_error("sync failure"); });
}

TEST_F(RuntimeSpawn, BlockingReturnsValuesAndRethrows) {
  EXPECT_EQ(run(blocking_value()), "from the pool");
  EXPECT_THROW(run(blocking_throws()), std::logic_error);
}

Task<void> cooperative(std::shared_ptr<std::atomic<bool>> unwound) {
  struct Guard {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Guard() { flag->store(true); }
  } guard{unwound};
  co_await sleep_for(1h);
}

// Swallows the stop request and waits again, so only terminal cancellation ends it.
Task<void> stubborn(std::shared_ptr<std::atomic<int>> stops) {
  try {
    co_await sleep_for(1h);
  } catch (const boost::system::system_error&) {
    ++*stops;
  }
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  try {
    co_await sleep_for(1h);
  } catch (const boost::system::system_error&) {
    ++*stops;
  }
}

TEST(RuntimeShutdown, CooperativeTasksStopOnTheRequest) {
  auto created = Runtime::create(RuntimeOptions{.worker_threads = 3});
  ASSERT_TRUE(created) << created.error().display();
  Runtime& runtime = **created;
  EXPECT_EQ(runtime.worker_count(), 3u);
  auto unwound = std::make_shared<std::atomic<bool>>(false);
  for (int i = 0; i < 5; ++i) {
    runtime.spawn(cooperative(unwound));
  }
  ASSERT_TRUE(eventually([&] { return runtime.task_count() == 5; }));
  auto report = runtime.shutdown(60s);
  EXPECT_TRUE(report.clean());
  EXPECT_TRUE(unwound->load());
  EXPECT_EQ(runtime.task_count(), 0u);
}

TEST(RuntimeShutdown, TasksIgnoringTheRequestAreCancelledTerminally) {
  Runtime runtime(RuntimeOptions{.worker_threads = 2});
  auto stops = std::make_shared<std::atomic<int>>(0);
  runtime.spawn(stubborn(stops));
  runtime.spawn(cooperative(std::make_shared<std::atomic<bool>>(false)));
  ASSERT_TRUE(eventually([&] { return runtime.task_count() == 2; }));
  auto report = runtime.shutdown(100ms);
  EXPECT_EQ(report.cancelled_terminally, 1u);
  EXPECT_EQ(report.abandoned, 0u);
  EXPECT_EQ(stops->load(), 2);
}

// Waits in a race of operations that end only when cancelled, as a tool call's output
// stream waits for the call's result, its notifications and its questions.
Task<void> racing(std::shared_ptr<std::atomic<bool>> unwound, CancellationToken never_cancelled) {
  struct Guard {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Guard() { flag->store(true); }
  } guard{unwound};
  (void)co_await first_of(never_cancelled, sleep_for(1h), sleep_for(1h));
}

TEST(RuntimeShutdown, ATaskWaitingInARaceStopsOnTheRequest) {
  Runtime runtime(RuntimeOptions{.worker_threads = 2});
  CancellationSource source;
  auto unwound = std::make_shared<std::atomic<bool>>(false);
  runtime.spawn(racing(unwound, source.token()));
  ASSERT_TRUE(eventually([&] { return runtime.task_count() == 1; }));
  // Within the default grace: a race that heard no stop waited out both graces.
  auto report = runtime.shutdown();
  EXPECT_TRUE(report.clean()) << report.cancelled_terminally << " cancelled terminally, " << report.abandoned
                              << " abandoned";
  EXPECT_TRUE(unwound->load());
}

// Ignores every cancellation; only destroying the runtime ends it.
Task<void> obstinate(std::shared_ptr<std::atomic<bool>> unwound) {
  struct Guard {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Guard() { flag->store(true); }
  } guard{unwound};
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  for (;;) {
    try {
      co_await sleep_for(1h);
    } catch (const boost::system::system_error&) {
    }
  }
}

TEST(RuntimeShutdown, TasksIgnoringEveryCancellationAreAbandonedAndDestroyed) {
  auto unwound = std::make_shared<std::atomic<bool>>(false);
  {
    Runtime runtime(RuntimeOptions{.worker_threads = 2});
    runtime.spawn(obstinate(unwound));
    ASSERT_TRUE(eventually([&] { return runtime.task_count() == 1; }));
    auto report = runtime.shutdown(50ms);
    EXPECT_EQ(report.cancelled_terminally, 1u);
    EXPECT_EQ(report.abandoned, 1u);
    EXPECT_FALSE(unwound->load());
  }
  // Its frame went with the runtime: no task outlives it.
  EXPECT_TRUE(unwound->load());
}

Task<void> wait_on_borrowed(const CancellationToken* token, std::shared_ptr<std::atomic<bool>> unwound,
    std::shared_ptr<std::atomic<bool>> waiting) {
  struct Guard {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Guard() { flag->store(true); }
  } guard{unwound};
  waiting->store(true);
  co_await token->cancelled();
}

TEST(RuntimeSpawnBookkeeping, ATaskWhoseFrameIsDestroyedUnfinishedIsNoLongerCounted) {
  Runtime runtime(RuntimeOptions{.worker_threads = 2});
  auto unwound = std::make_shared<std::atomic<bool>>(false);
  auto waiting = std::make_shared<std::atomic<bool>>(false);
  {
    CancellationSource source;
    CancellationToken token = source.token();
    runtime.spawn(wait_on_borrowed(&token, unwound, waiting));
    ASSERT_TRUE(eventually([&] { return waiting->load(); }));
  }
  // Nothing can cancel the token any more; the wait and its frame went with it.
  ASSERT_TRUE(eventually([&] { return unwound->load(); }));
  EXPECT_TRUE(eventually([&] { return runtime.task_count() == 0; }));
  EXPECT_TRUE(runtime.shutdown(60s).clean());
}

// On the stop request it starts another long task, as clean-up code might.
Task<void> spawner(std::shared_ptr<std::atomic<bool>> late_unwound) {
  auto ex = co_await boost::asio::this_coro::executor;
  try {
    co_await sleep_for(1h);
  } catch (...) {
    spawn(ex, cooperative(late_unwound), "late");
    throw;
  }
}

TEST(RuntimeShutdown, TasksSpawnedWhileStoppingAreCancelledAtOnce) {
  Runtime runtime(RuntimeOptions{.worker_threads = 2});
  auto late_unwound = std::make_shared<std::atomic<bool>>(false);
  runtime.spawn(spawner(late_unwound));
  ASSERT_TRUE(eventually([&] { return runtime.task_count() == 1; }));
  auto report = runtime.shutdown(60s);
  EXPECT_TRUE(report.clean());
  EXPECT_TRUE(late_unwound->load());
}

// A thread outside the runtime that completes a waiter posts to the context and only
// then drops its tracked executor; the context must outlive that, so shutting down
// waits for it to let go.
TEST(RuntimeShutdown, WaitsForTrackedWorkHeldOutsideTheRuntime) {
  Runtime runtime(RuntimeOptions{.worker_threads = 2});
  std::optional work(boost::asio::prefer(runtime.executor(), boost::asio::execution::outstanding_work.tracked));
  std::atomic<bool> ran{false};
  std::atomic<bool> released{false};
  std::thread outside([&] {
    boost::asio::post(*work, [&] { ran = true; });
    std::this_thread::sleep_for(200ms);
    released = true;
    work.reset();
  });
  ASSERT_TRUE(eventually([&] { return ran.load(); }));
  EXPECT_TRUE(runtime.shutdown(60s).clean());
  EXPECT_TRUE(released.load());
  outside.join();
}

}  // namespace
}  // namespace tovan::async
