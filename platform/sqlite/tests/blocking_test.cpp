/*
 * Checks that run_blocking runs its callable on a pool thread while the awaiting coroutine starts
 * and resumes on the thread that runs the io_context.
 */
#include "tovan/sqlite/blocking.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <thread>

namespace tovan::sqlite {
namespace {

namespace asio = boost::asio;

TEST(BlockingTest, RunsOffTheRuntimeThreadAndResumesOnIt) {
  auto workers = make_worker_pool(2);
  asio::io_context io;
  std::thread::id runtime_thread;
  std::thread::id work_thread;
  std::thread::id resumed_thread;
  int value = 0;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        runtime_thread = std::this_thread::get_id();
        value = co_await run_blocking(*workers, [&] {
          work_thread = std::this_thread::get_id();
          // With the coroutine suspended here the io_context has nothing ready; if the pending
          // wait did not count as work, run() would return early and value would stay 0.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return 42;
        });
        resumed_thread = std::this_thread::get_id();
      },
      asio::detached);
  io.run();  // stays alive while the work runs
  EXPECT_EQ(value, 42);
  EXPECT_NE(work_thread, runtime_thread);
  EXPECT_EQ(resumed_thread, runtime_thread);
}

}  // namespace
}  // namespace tovan::sqlite
