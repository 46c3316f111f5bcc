/*
 * Runs scripts and plain operations under a time limit and two linked cancellation sources, and
 * checks how each run ends. The run source is a child of the call source: cancelling the call
 * reaches the run, while a time-out cancels the run and leaves the call alone. Time-outs,
 * cancellation and failed operations come back as error texts, but a script that runs out of
 * memory still yields an output, marked unsuccessful. The tests also check that a stopped run
 * frees its thread and that parallel runs do not mix state.
 */
#include <tovan/code_mode/run.hpp>

#include <tovan/async/runtime.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tovan::code_mode {
namespace {

using namespace std::chrono_literals;

class RunTest : public ::testing::Test {
protected:
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 2, .max_blocking_threads = 4}};

  // Blocks the calling thread until the run has ended. The caller keeps both sources so that it
  // can cancel the call meanwhile and look at their state afterwards.
  std::expected<ExecutionOutput, std::string> run_script(const std::string& code, Timeout timeout,
      async::CancellationSource& call, async::CancellationSource& run,
      std::shared_ptr<CallbackRegistry> callbacks = nullptr, RuntimeInstance instance = RuntimeInstance()) {
    auto op = typescript_operation(std::move(instance), code, std::move(callbacks), Disclosure::catalog);
    return runtime.block_on(run_code_execution<ExecutionOutput>(std::move(op), timeout, call.token(), run));
  }
};

TEST_F(RunTest, CompletionPassesTheOutputAndLeavesTheTokensAlone) {
  async::CancellationSource call;
  async::CancellationSource run = call.child();
  auto out = run_script("async function run() { console.log('hi'); return 1; }", 30s, call, run);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->stdout_text, "hi\n");
  EXPECT_FALSE(run.is_cancelled());
  EXPECT_FALSE(call.is_cancelled());
}

TEST_F(RunTest, TimeOutEndsABusyLoopAndTheNextRunWorks) {
  async::CancellationSource call;
  async::CancellationSource run = call.child();
  const auto started = std::chrono::steady_clock::now();
  auto out = run_script("while (true) {}", 1s, call, run);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Execution timed out after 1 seconds");
  // Only a lower bound: the loop must get its full second, while the time needed to stop it
  // depends on the machine.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_TRUE(run.is_cancelled());
  EXPECT_FALSE(call.is_cancelled());

  // A fresh pair is needed because the first run source is already cancelled.
  async::CancellationSource call2;
  async::CancellationSource run2 = call2.child();
  // Without a `run` function the value of the last expression becomes the return value.
  auto next = run_script("40 + 2", 30s, call2, run2);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->return_value, Json(42));
}

TEST(RunLimits, TimeOutEndsCatastrophicBacktracking) {
  // One pool thread: the next run gets it only if the matcher really stopped.
  async::Runtime single(async::RuntimeOptions{.worker_threads = 1, .max_blocking_threads = 1});
  auto run_one = [&](const char* code, Timeout timeout) {
    async::CancellationSource call;
    auto op = typescript_operation(RuntimeInstance(), code, nullptr, Disclosure::catalog);
    return single.block_on(run_code_execution<ExecutionOutput>(std::move(op), timeout, call.token(), call.child()));
  };
  // The nested repeats can split 40 letters into groups in 2^39 ways, and the final `b` makes each
  // of them fail, so the matcher cannot finish within the second.
  auto out = run_one("/(a+)+$/.test('a'.repeat(40) + 'b')", 1s);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Execution timed out after 1 seconds");
  auto next = run_one("1 + 1", 20s);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->return_value, Json(2));
}

TEST_F(RunTest, TimeOutTextCarriesWholeSeconds) {
  async::CancellationSource call;
  async::CancellationSource run = call.child();
  auto out = run_script("async function run() { await new Promise(() => {}); }", 0ns, call, run);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Execution timed out after 0 seconds");
  async::CancellationSource call2;
  async::CancellationSource run2 = call2.child();
  // The fraction is cut off, not rounded: 1500ms reads as 1 second, where rounding would give 2.
  auto frac = run_script("for (;;) {}", 1500ms, call2, run2);
  ASSERT_FALSE(frac);
  EXPECT_EQ(frac.error(), "Execution timed out after 1 seconds");
}

TEST_F(RunTest, HugeTimeOutsNeverExpireEarly) {
  async::CancellationSource call;
  async::CancellationSource run = call.child();
  // A signed 64-bit count of nanoseconds holds only about 292 years, so converting this limit or
  // adding it to the current time without a bound would overflow and could put the deadline in the
  // past.
  auto out = run_script("async function run() { await null; return 'ok'; }", Timeout::from_seconds(UINT64_MAX), call, run);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->return_value, Json("ok"));
}

TEST_F(RunTest, CancellingTheCallCancelsTheInFlightCallback) {
  async::CancellationSource call;
  async::CancellationSource run = call.child();
  std::atomic<bool> started{false};
  std::atomic<bool> saw_cancel{false};
  std::thread worker;
  auto callbacks = std::make_shared<CallbackRegistry>();
  // A slow tool: answers only when the run token tells it to stop.
  ASSERT_TRUE(callbacks->register_callback("slow__tool", [&, token = run.token()](auto, CallbackDone done) {
    started = true;
    // Answering from another thread lets the callback return at once, so the script is left
    // waiting on its promise when the cancel arrives.
    worker = std::thread([&, token, done = std::move(done)] {
      while (!token.is_cancelled()) {
        std::this_thread::sleep_for(5ms);
      }
      saw_cancel = true;
      done(std::unexpected(std::string("cancelled")));
    });
  }));
  RuntimeInstance instance;
  // The name comes first, then the namespace; together they give the identifier `slow__tool`,
  // which must equal the registered key for `Slow.tool` to reach the callback.
  ASSERT_TRUE(instance.register_function({"tool", "slow", std::nullopt, Json::object(), std::nullopt}));
  // Waits for the callback to start, so the cancel hits a call in flight and not a run that has
  // yet to begin.
  std::thread canceller([&] {
    while (!started) {
      std::this_thread::sleep_for(5ms);
    }
    call.cancel();
  });
  auto out = run_script("async function run() { return await Slow.tool({}); }", 60s, call, run, callbacks, instance);
  // Both joins come before the assertions: a failing ASSERT returns at once, and destroying a
  // joinable thread ends the process. Joining the worker also makes sure `saw_cancel` has been
  // written.
  canceller.join();
  worker.join();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Execution cancelled");
  EXPECT_TRUE(saw_cancel);
  EXPECT_TRUE(run.is_cancelled());
}

TEST_F(RunTest, ConcurrentRunsKeepTheirOwnState) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element without a lock and nothing
  // reallocates.
  std::vector<std::expected<ExecutionOutput, std::string>> results(4);
  for (int n = 0; n < 4; ++n) {
    threads.emplace_back([&, n] {
      async::CancellationSource call;
      async::CancellationSource run = call.child();
      // For n = 2 the script prints `run 2` and returns 20000 + 2 = 20002. The `await` splits the
      // function in two, so a global shared between runs would show up in either value.
      const std::string code = "var shared: number = " + std::to_string(n) +
                               ";\nasync function run(): Promise<number> { let s = 0; for (let i = 0; i < 20000; i++) s += 1;"
                               " await null; console.log(`run ${shared}`); return s + shared; }";
      results[static_cast<std::size_t>(n)] = run_script(code, 60s, call, run);
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  for (int n = 0; n < 4; ++n) {
    const auto& r = results[static_cast<std::size_t>(n)];
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->return_value, Json(20000 + n));
    EXPECT_EQ(r->stdout_text, "run " + std::to_string(n) + "\n");
  }
}

TEST_F(RunTest, AlreadyCancelledCallEndsTheRun) {
  async::CancellationSource call;
  async::CancellationSource run = call.child();
  call.cancel();
  // An endless loop with a long limit leaves the earlier cancel as the only thing that can end
  // this run quickly.
  auto out = run_script("while (true) {}", 60s, call, run);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Execution cancelled");
}

TEST_F(RunTest, EndlessAllocationFailsTheRunNotTheProcess) {
  async::CancellationSource call;
  async::CancellationSource run = call.child();
  // Each round keeps another string of over a million characters, and the appended length makes
  // every one different.
  auto out = run_script("const a: string[] = []; for (;;) a.push('y'.repeat(1 << 20) + a.length);", 60s, call, run);
  ASSERT_TRUE(out) << out.error();
  EXPECT_FALSE(out->success);
  EXPECT_NE(out->stderr_text.find("out of memory"), std::string::npos);
}

TEST_F(RunTest, AnOperationThatIgnoresTheStopIsLeftAfterTheGrace) {
  async::CancellationSource call;
  async::CancellationSource run = call.child();
  // Ignores its RunControl and sleeps 2.5 seconds. It captures nothing, which matters because it
  // is still asleep when the run returns.
  Operation<int> stubborn = [](RunControl&) -> std::expected<int, std::string> {
    std::this_thread::sleep_for(2500ms);
    return 7;
  };
  const auto started = std::chrono::steady_clock::now();
  auto out = runtime.block_on(run_code_execution<int>(std::move(stubborn), 0s, call.token(), run));
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Execution timed out after 0 seconds");
  // With a limit of zero the whole wait is grace: at least half a second, yet ending well before
  // the operation does.
  EXPECT_GE(waited, 500ms);
  EXPECT_LT(waited, 2000ms);
  EXPECT_TRUE(run.is_cancelled());
}

TEST_F(RunTest, OperationErrorsAndFailuresKeepTheirTexts) {
  async::CancellationSource call;
  async::CancellationSource run = call.child();
  Operation<int> failing = [](RunControl&) -> std::expected<int, std::string> { return std::unexpected(std::string("own text")); };
  auto a = runtime.block_on(run_code_execution<int>(std::move(failing), 10s, call.token(), run));
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "own text");
  // A thrown exception becomes an error text instead of leaving block_on. Only the beginning and
  // end are compared, as the part between them is not fixed here.
  Operation<int> throwing = [](RunControl&) -> std::expected<int, std::string> { throw std::runtime_error("kaput"); };
  auto b = runtime.block_on(run_code_execution<int>(std::move(throwing), 10s, call.token(), run));
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().starts_with("Execution task failed: task ")) << b.error();
  EXPECT_TRUE(b.error().ends_with(" panicked with message \"kaput\"")) << b.error();
}

}  // namespace
}  // namespace tovan::code_mode
