/*
 * Checks how Semaphore counts permits and how AsyncMutex locks, first with non-waiting calls on
 * the test thread, then with coroutines on the fixture's runtime. The waiting tests mostly keep
 * the permit out of reach, spawn a waiter and poll until waiting() counts it, so that the release,
 * timeout or destruction that follows meets a waiter already in the queue.
 */
#include <tovan/async/async_mutex.hpp>
#include <tovan/async/first_of.hpp>
#include <tovan/async/semaphore.hpp>

#include "async_test_support.hpp"

#include <boost/asio/as_tuple.hpp>

#include <atomic>
#include <mutex>
#include <vector>

namespace tovan::async {
namespace {

using testing::eventually;
using namespace std::chrono_literals;

TEST(SemaphoreTry, TryAcquireTakesFreePermitsOnly) {
  Semaphore sem(2);
  auto a = sem.try_acquire();
  auto b = sem.try_acquire();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(sem.try_acquire());
  // Gives the permit back while the optional stays engaged: the free count goes from 0 to 1, c
  // takes it to 0 again, and resetting b and c brings it to 2.
  a->release();
  EXPECT_EQ(sem.available(), 1u);
  auto c = sem.try_acquire();
  EXPECT_TRUE(c);
  b.reset();
  c.reset();
  EXPECT_EQ(sem.available(), 2u);
}

TEST(AsyncMutexTry, TryLockFailsWhileHeld) {
  AsyncMutex mutex;
  {
    auto guard = mutex.try_lock();
    ASSERT_TRUE(guard);
    EXPECT_TRUE(mutex.is_locked());
    EXPECT_FALSE(mutex.try_lock());
  }
  EXPECT_FALSE(mutex.is_locked());
  EXPECT_TRUE(mutex.try_lock());
}

struct Order {
  std::mutex mutex;
  std::vector<int> served;
  void add(int who) {
    std::lock_guard lock(mutex);
    served.push_back(who);
  }
};

// Records its number while holding the lock, so served shows the order in which the mutex was
// handed over.
Task<void> take_turn(AsyncMutex* mutex, Order* order, int who) {
  auto guard = co_await mutex->lock();
  order->add(who);
  co_await sleep_for(1ms);
}

class SemaphoreWait : public testing::RuntimeTest {};

TEST_F(SemaphoreWait, WaitersAreServedInArrivalOrder) {
  AsyncMutex mutex;
  Order order;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  for (int who = 0; who < 5; ++who) {
    runtime.spawn(take_turn(&mutex, &order, who));
    // Each waiter is queued before the next one is started.
    ASSERT_TRUE(eventually([&] { return mutex.waiting() == static_cast<std::size_t>(who + 1); }));
  }
  held.reset();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(order.mutex);
    return order.served.size() == 5;
  }));
  // Needs no lock: each of the five tasks adds one entry, so none writes after the size reaches
  // five.
  EXPECT_EQ(order.served, (std::vector<int>{0, 1, 2, 3, 4}));
}

Task<void> wait_in_line(Semaphore* sem, std::vector<int>* log, std::mutex* log_mutex, int who) {
  // Declared before the log's lock, the permit is destroyed after it, so once the test sees a free
  // permit the entry is already written.
  auto permit = co_await sem->acquire();
  std::lock_guard lock(*log_mutex);
  log->push_back(who);
}

Task<bool> give_up_waiting(Semaphore* sem) {
  auto permit = co_await with_timeout(sem->acquire(), 5ms);
  co_return permit.has_value();
}

TEST_F(SemaphoreWait, ACancelledWaiterLeavesTheQueueAndTakesNoPermit) {
  Semaphore sem(1);
  std::vector<int> log;
  std::mutex log_mutex;
  auto held = sem.try_acquire();
  runtime.spawn(wait_in_line(&sem, &log, &log_mutex, 1));
  ASSERT_TRUE(eventually([&] { return sem.waiting() == 1; }));
  EXPECT_FALSE(run(give_up_waiting(&sem)));
  EXPECT_EQ(sem.waiting(), 1u);
  held.reset();
  ASSERT_TRUE(eventually([&] { return sem.available() == 1; }));
  EXPECT_EQ(log, std::vector<int>{1});
}

Task<void> hold_until(Semaphore* sem, CancellationToken done, std::atomic<bool>* holding) {
  auto permit = co_await sem->acquire();
  holding->store(true);
  // The token is the signal to finish: the permit stays held until the test cancels it.
  co_await done.cancelled();
}

TEST_F(SemaphoreWait, AReleasedPermitGoesToTheWaiterNotToTryAcquire) {
  Semaphore sem(0);
  CancellationSource done;
  std::atomic<bool> holding{false};
  runtime.spawn(hold_until(&sem, done.token(), &holding));
  ASSERT_TRUE(eventually([&] { return sem.waiting() == 1; }));
  sem.add_permits(1);
  // Whether or not the waiter has run yet, the permit is already its own.
  EXPECT_FALSE(sem.try_acquire());
  ASSERT_TRUE(eventually([&] { return holding.load(); }));
  done.cancel();
  ASSERT_TRUE(eventually([&] { return sem.available() == 1; }));
}

// as_tuple delivers the error as a value instead of throwing it. The outcome is 0 until the wait
// ends, 1 for an abort without a permit and 2 for anything else.
Task<void> acquire_expecting_abort(Semaphore* sem, std::atomic<int>* outcome) {
  auto [ec, permit] = co_await sem->acquire(boost::asio::as_tuple(boost::asio::use_awaitable));
  outcome->store(ec == boost::asio::error::operation_aborted && !permit ? 1 : 2);
}

TEST_F(SemaphoreWait, WaitersOfADestroyedSemaphoreEndAsCancelled) {
  std::atomic<int> outcome{0};
  {
    Semaphore sem(0);
    runtime.spawn(acquire_expecting_abort(&sem, &outcome));
    ASSERT_TRUE(eventually([&] { return sem.waiting() == 1; }));
  }
  ASSERT_TRUE(eventually([&] { return outcome.load() != 0; }));
  EXPECT_EQ(outcome.load(), 1);
}

Task<void> count_under_lock(AsyncMutex* mutex, int* counter, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    auto guard = co_await mutex->lock();
    int seen = *counter;
    // Suspends between the read and the write, so without mutual exclusion another task could read
    // the same value and an increment would be lost.
    co_await sleep_for(0ms);
    *counter = seen + 1;
  }
}

TEST_F(SemaphoreWait, MutexExcludesAcrossWorkerThreads) {
  AsyncMutex mutex;
  int counter = 0;
  for (int t = 0; t < 8; ++t) {
    runtime.spawn(count_under_lock(&mutex, &counter, 200));
  }
  ASSERT_TRUE(eventually([&] { return runtime.task_count() == 0; }));
  auto guard = mutex.try_lock();
  ASSERT_TRUE(guard);
  // 8 tasks times 200 rounds, with no increment lost.
  EXPECT_EQ(counter, 1600);
}

}  // namespace
}  // namespace tovan::async
