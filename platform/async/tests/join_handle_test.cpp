#include <tovan/async/console_interrupt.hpp>
#include <tovan/async/join_handle.hpp>
#include <tovan/async/timer.hpp>

#include "async_test_support.hpp"

#include <boost/asio/signal_set.hpp>

#include <atomic>
#include <csignal>
#include <stdexcept>
#include <string>

namespace tovan::async {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

Task<std::string> after(std::chrono::milliseconds wait, std::string value) {
  co_await sleep_for(wait);
  co_return value;
}

Task<std::string> boom() {
  co_await sleep_for(1ms);
  throw std::runtime_error("boom");
}

class Joining : public testing::RuntimeTest {
protected:
  void TearDown() override { set_task_failure_hook(nullptr); }

  template <class T>
  typename JoinHandle<T>::Outcome join(const JoinHandle<T>& handle) {
    return run(handle.join());
  }
};

TEST_F(Joining, TheFirstJoinTakesTheValueAndASecondFindsNone) {
  auto handle = spawn_joinable(runtime.executor(), after(20ms, "done"));
  EXPECT_TRUE(handle.valid());
  EXPECT_FALSE(handle.finished()) << "still sleeping";
  EXPECT_EQ(join(handle), "done");
  EXPECT_TRUE(handle.finished());
  EXPECT_EQ(join(handle), std::unexpected(JoinError{"task was cancelled"}));
  EXPECT_FALSE(JoinHandle<int>().valid());
  EXPECT_FALSE(JoinHandle<int>().finished());
}

TEST_F(Joining, AnEscapedExceptionIsReportedAndGivenToTheWaiter) {
  std::string reported;
  set_task_failure_hook([&](std::string_view task, std::string_view what) {
    reported = std::string(task) + ": " + std::string(what);
  });
  auto handle = spawn_joinable(runtime.executor(), boom(), "loader");
  EXPECT_EQ(join(handle), std::unexpected(JoinError{"task panicked: boom"}));
  EXPECT_EQ(reported, "loader: boom");
}

TEST_F(Joining, AnAbortedTaskJoinsAsCancelledWithoutAReport) {
  bool reported = false;
  set_task_failure_hook([&](std::string_view, std::string_view) { reported = true; });
  auto handle = spawn_joinable(runtime.executor(), after(60s, "never"));
  std::this_thread::sleep_for(5ms);
  handle.abort();
  EXPECT_EQ(join(handle), std::unexpected(JoinError{"task was cancelled"}));
  EXPECT_TRUE(handle.finished());
  EXPECT_FALSE(reported);
}

class ConsoleInterrupt : public testing::RuntimeTest {
protected:
  // Keeps SIGINT caught for the whole test, so a signal raised before the wait under
  // test is registered cannot end the test program.
  boost::asio::signal_set guard{runtime.executor(), SIGINT};

  // Raises the signal until the wait has ended: one raised before the wait is set up is
  // taken by the guard.
  template <class Handle>
  bool interrupt_until_finished(const Handle& waiting) {
    return eventually([&] {
      std::raise(SIGINT);
      std::this_thread::sleep_for(2ms);
      return waiting.finished();
    });
  }
};

TEST_F(ConsoleInterrupt, ASignalEndsTheWaitWithTrue) {
  auto waiting = spawn_joinable(runtime.executor(), wait_for_console_interrupt());
  ASSERT_TRUE(interrupt_until_finished(waiting));
  EXPECT_EQ(run(waiting.join()), true);
}

TEST_F(ConsoleInterrupt, AWatchEndsWithTheSignalOrAsStoppedWhenCancelled) {
  auto signalled = spawn_joinable(runtime.executor(), watch_console_interrupt());
  ASSERT_TRUE(interrupt_until_finished(signalled));
  EXPECT_EQ(run(signalled.join()), InterruptWaitEnd::interrupted);

  // A cancelled watch is an ordinary end, with a value: the wait does not unwind. The
  // flag is set in the step of the task's strand that goes on to start the wait, and the
  // cancellation is delivered on that strand, so it comes once the wait has begun.
  std::atomic<bool> started = false;
  auto watch = [](std::atomic<bool>& flag) -> Task<InterruptWaitEnd> {
    flag = true;
    co_return co_await watch_console_interrupt();
  };
  auto cancelled = spawn_joinable(runtime.executor(), watch(started));
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  cancelled.abort();
  EXPECT_EQ(run(cancelled.join()), InterruptWaitEnd::stopped);
}

TEST_F(ConsoleInterrupt, AnAbortedWaitEnds) {
  auto waiting = spawn_joinable(runtime.executor(), wait_for_console_interrupt());
  std::this_thread::sleep_for(10ms);
  waiting.abort();
  EXPECT_EQ(run(waiting.join()), std::unexpected(JoinError{"task was cancelled"}));
}

}  // namespace
}  // namespace tovan::async
