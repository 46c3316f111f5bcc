/*
 * Checks that FairRwLock lets readers overlap yet serves waiting tasks in the order they arrived.
 * Reader and writer coroutines start at staggered times, take the lock, and log when they enter
 * and leave. The test then compares the whole event log with the one expected order.
 */
#include "tovan/code_execution/fair_rw_lock.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <tovan/async/runtime.hpp>

namespace tovan::code_execution {
namespace {

using namespace std::chrono_literals;

// Suspends only the calling coroutine, so the others keep running meanwhile.
async::Task<void> pause(std::chrono::milliseconds d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

struct Log {
  std::mutex mutex;
  std::vector<std::string> events;
  void add(std::string e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  }
};

async::Task<void> reader(FairRwLock& lock, Log& log, std::string name, std::chrono::milliseconds start,
                         std::chrono::milliseconds hold) {
  co_await pause(start);
  // The guard lives until the coroutine ends, so the "-" event is logged while the lock is still
  // held and no waiter's "+" can get in front of it.
  auto guard = co_await lock.read();
  log.add(name + "+");
  co_await pause(hold);
  log.add(name + "-");
}

async::Task<void> writer(FairRwLock& lock, Log& log, std::string name, std::chrono::milliseconds start,
                         std::chrono::milliseconds hold) {
  co_await pause(start);
  auto guard = co_await lock.write();
  log.add(name + "+");
  co_await pause(hold);
  log.add(name + "-");
}

async::Task<void> scenario(FairRwLock& lock, Log& log) {
  auto ex = co_await boost::asio::this_coro::executor;
  // r1 and r2 overlap; w arrives while they read and waits; r3 arrives after w and
  // waits behind it instead of joining the readers.
  async::spawn(ex, reader(lock, log, "r1", 0ms, 150ms));
  async::spawn(ex, reader(lock, log, "r2", 20ms, 150ms));
  async::spawn(ex, writer(lock, log, "w", 60ms, 60ms));
  async::spawn(ex, reader(lock, log, "r3", 100ms, 10ms));
  // Nothing joins the spawned tasks, which refer to the test's lock and log, so this wait must
  // outlast them. By the timings, w enters at about 170 ms when r2 leaves, r3 at about 230 ms, and
  // all is done near 240 ms.
  co_await pause(600ms);
}

TEST(FairRwLock, ReadersShareAndWaitersAreServedInArrivalOrder) {
  async::Runtime runtime;
  FairRwLock lock;
  Log log;
  runtime.block_on(scenario(lock, log));
  const std::vector<std::string> want = {"r1+", "r2+", "r1-", "r2-", "w+", "w-", "r3+", "r3-"};
  EXPECT_EQ(log.events, want);
}

}  // namespace
}  // namespace tovan::code_execution
