/*
 * Tests the coroutine interface to child processes against real programs such as sh, cat and
 * sleep. The AsyncChild cases run once for each way of watching for the exit, since both must
 * behave alike; run_process_async is tested apart from them. Each case hands a coroutine to run,
 * which drives it on its own io_context, and most checks on the result follow once that loop has
 * ended.
 */
#include "tovan/os/async_child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace tovan::os {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using Watch = AsyncChildProcess::ExitWatch;

// Runs `body` on a fresh io_context to its end and returns its result.
template <class T>
T run(std::function<awaitable<T>(asio::any_io_executor)> body) {
  // body is a parameter and so outlives io.run(). That matters because a coroutine made from a
  // lambda reaches its captures through the lambda object. run() returns when no work is left, so
  // get() does not block, and it rethrows what the coroutine threw.
  asio::io_context io;
  auto fut = asio::co_spawn(io, body(io.get_executor()), asio::use_future);
  io.run();
  return fut.get();
}

SpawnOptions piped(std::vector<std::string> argv) {
  return {.argv = std::move(argv),
          .stdin_mode = Stdio::Pipe,
          .stdout_mode = Stdio::Pipe,
          .stderr_mode = Stdio::Pipe};
}

// The parameter is the exit watch, which each case passes to spawn.
class AsyncChild : public ::testing::TestWithParam<Watch> {};

TEST_P(AsyncChild, ReadsBothStreamsAndTheExitCode) {
  struct Seen {
    std::string out, err;
    ExitStatus status;
  };
  auto seen = run<Seen>([&](asio::any_io_executor ex) -> awaitable<Seen> {
    auto child = AsyncChildProcess::spawn(
        ex, piped({"/bin/sh", "-c", "echo out; echo err >&2; sleep 0.05; exit 4"}), GetParam());
    EXPECT_TRUE(child);
    Seen s;
    // The shell keeps both pipes open during its sleep, so the reads have to wait for its exit.
    // Reading one stream to its end before the other works because the few bytes on stderr fit in
    // the pipe; a child that filled it would block.
    s.out = (co_await child->stdout_pipe().read_to_end()).value_or("?");
    s.err = (co_await child->stderr_pipe().read_to_end()).value_or("?");
    auto st = co_await child->wait();
    EXPECT_TRUE(st) << st.error().display();
    s.status = st.value_or(ExitStatus{});
    co_return s;
  });
  EXPECT_EQ(seen.out, "out\n");
  EXPECT_EQ(seen.err, "err\n");
  EXPECT_EQ(seen.status, ExitStatus{.code = 4});
}

// A child that writes without end: the read stops at its bound, and the closed pipe ends
// the child rather than leaving it stalled.
TEST_P(AsyncChild, OutputPastItsBoundFailsAndEndsTheWriter) {
  struct Seen {
    std::string error;
    ExitStatus status;
  };
  auto seen = run<Seen>([&](asio::any_io_executor ex) -> awaitable<Seen> {
    auto child = AsyncChildProcess::spawn(ex, piped({"yes"}), GetParam());
    EXPECT_TRUE(child);
    Seen s;
    // yes prints without end, so this returns only because of the bound.
    auto all = co_await child->stdout_pipe().read_to_end(100000);
    EXPECT_FALSE(all);
    if (!all) s.error = all.error().display();
    auto st = co_await child->wait();
    s.status = st.value_or(ExitStatus{});
    co_return s;
  });
  EXPECT_EQ(seen.error, "Failed to read from a child process: output longer than 100000 bytes");
  // Death by SIGPIPE shows that the failed read closed its end of the pipe. Had it stayed open,
  // yes would block on a full pipe and the wait would not return.
  EXPECT_EQ(seen.status.signal, SIGPIPE);
}

TEST_P(AsyncChild, ATailKeepsOnlyTheLastBytes) {
  auto tail = run<std::string>([&](asio::any_io_executor ex) -> awaitable<std::string> {
    auto child = AsyncChildProcess::spawn(ex, piped({"/bin/sh", "-c", "seq 1 200000"}), GetParam());
    EXPECT_TRUE(child);
    // The last two lines are six digits and a line feed each, 14 bytes together. The whole output
    // is over a megabyte, more than a pipe holds by default, so seq can finish only if the earlier
    // bytes are read and dropped.
    auto kept = co_await child->stdout_pipe().read_tail(14);
    EXPECT_TRUE(co_await child->wait());
    co_return kept.value_or("?");
  });
  EXPECT_EQ(tail, "199999\n200000\n");
}

TEST_P(AsyncChild, LinesRoundTripThroughStdin) {
  auto lines = run<std::vector<std::string>>([&](asio::any_io_executor ex)
                                                 -> awaitable<std::vector<std::string>> {
    auto child = AsyncChildProcess::spawn(ex, piped({"cat"}), GetParam());
    EXPECT_TRUE(child);
    std::vector<std::string> got;
    EXPECT_TRUE(co_await child->stdin_pipe().write_all("{\"a\":1}\n\nlast"));
    // cat ends when its input does. Without this close it would wait for more, and the loop below
    // would never see the end of its output.
    child->stdin_pipe().close();
    while (auto line = co_await child->stdout_pipe().read_line()) {
      // Two levels are tested: the loop condition ends on a failed read, and this on the end of
      // the stream. An empty line is a value of its own and must not end the loop.
      if (!*line) {
        break;
      }
      got.push_back(**line);
    }
    auto st = co_await child->wait();
    EXPECT_TRUE(st && st->success());
    co_return got;
  });
  // The blank line is kept, and "last" is delivered although no line feed follows it.
  EXPECT_EQ(lines, (std::vector<std::string>{"{\"a\":1}", "", "last"}));
}

TEST_P(AsyncChild, WriteToAChildThatStoppedReadingFails) {
  auto result = run<Result<>>([&](asio::any_io_executor ex) -> awaitable<Result<>> {
    auto child = AsyncChildProcess::spawn(ex, piped({"/bin/sh", "-c", "exec 0<&-; sleep 0.05"}),
                                          GetParam());
    EXPECT_TRUE(child);
    (void)co_await child->wait();
    // The child has been waited for, so nothing can be reading the pipe whatever the timing. The
    // test process must get an error here instead of being killed by SIGPIPE.
    co_return co_await child->stdin_pipe().write_all(std::string(1 << 20, 'x'));
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, std::errc::broken_pipe);
}

TEST_P(AsyncChild, WaitFollowsCancellationAndReleaseKills) {
  using namespace asio::experimental::awaitable_operators;
  pid_t pid = 0;
  auto timer_won = run<bool>([&](asio::any_io_executor ex) -> awaitable<bool> {
    auto child = AsyncChildProcess::spawn(ex, {.argv = {"sleep", "100"}}, GetParam());
    EXPECT_TRUE(child);
    // Kept outside the coroutine so that the process can be probed after its handle is gone.
    // Signal 0 only asks whether the process exists, and a killed child that was not reaped would
    // still answer.
    pid = child->pid();
    asio::steady_timer t(ex, std::chrono::milliseconds(50));
    // The first to finish cancels the other, and index 1 is the timer. The sleep lasts far longer
    // than 50 ms, so the wait is the one cancelled, and it must leave the status unset.
    auto which = co_await (child->wait() || t.async_wait(asio::use_awaitable));
    EXPECT_FALSE(child->status().has_value());
    co_return which.index() == 1;
  });
  EXPECT_TRUE(timer_won);
  // The handle went out of scope unwaited: the child was killed and reaped.
  EXPECT_EQ(::kill(pid, 0), -1);
}

TEST_P(AsyncChild, SignalledChildReportsTheSignal) {
  auto st = run<Result<ExitStatus>>([&](asio::any_io_executor ex) -> awaitable<Result<ExitStatus>> {
    auto child = AsyncChildProcess::spawn(ex, {.argv = {"sleep", "100"}}, GetParam());
    EXPECT_TRUE(child);
    // The signal is sent before anything waits, so the wait must also report a child that may
    // already be dead.
    EXPECT_TRUE(child->kill_group(SIGKILL));
    co_return co_await child->wait();
  });
  ASSERT_TRUE(st);
  EXPECT_EQ(st->signal, SIGKILL);
}

TEST(AsyncRunProcess, CollectsBothStreamsWithLargeInput) {
  // One mebibyte is more than a pipe holds by default. cat writes while it reads, so input and
  // output must be served together: writing everything first would leave both sides blocked.
  const std::string big(1 << 20, 'q');
  // Options are built outside the coroutines: g++ 12 miscompiles braced lists inside them.
  auto run_async = [&](SpawnOptions options, std::string input) {
    // The captures by reference stay valid because run returns only after the coroutine has
    // finished.
    return run<Result<ProcessOutput>>([&](asio::any_io_executor) -> awaitable<Result<ProcessOutput>> {
      co_return co_await run_process_async(options, input);
    });
  };
  auto r = run_async({.argv = {"/bin/sh", "-c", "cat; echo done >&2; exit 2"}}, big);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->stdout_text, big);
  EXPECT_EQ(r->stderr_text, "done\n");
  EXPECT_EQ(r->status, ExitStatus{.code = 2});

  // true exits without reading its input. The write that breaks off must not turn a successful run
  // into a failure.
  auto ignored = run_async({.argv = {"true"}}, big);
  ASSERT_TRUE(ignored) << ignored.error().display();
  EXPECT_TRUE(ignored->status.success());

  // A program that cannot be found is reported as an error with its code, not as an exit status of
  // the child.
  auto missing = run_async({.argv = {"tovan-no-such-program"}}, "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
}

INSTANTIATE_TEST_SUITE_P(Watch, AsyncChild, ::testing::Values(Watch::Auto, Watch::Polling),
                         [](const auto& info) {
                           // The name becomes part of the test's name, so a failure shows which
                           // watch was in use.
                           return info.param == Watch::Auto ? std::string("Pidfd") : std::string("Polling");
                         });

}  // namespace
}  // namespace tovan::os
