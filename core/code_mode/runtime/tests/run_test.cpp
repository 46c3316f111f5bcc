/*
 * Drives whole runs through a real async runtime and checks how each one ends: normal output,
 * time-out, cancellation, memory exhaustion, or an operation that fails by itself. Most tests make
 * a call source and a run source as its child, then look at both afterwards, because a time-out
 * must cancel the run but leave the call alone. The exact error texts are part of what is checked.
 */
#include <tovan/code_mode/run.hpp>

#include <tovan/async/runtime.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tovan::code_mode {
namespace {

using namespace std::chrono_literals;

class RunTest : public ::testing::Test {
protected:
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 2, .max_blocking_threads = 4}};

  // Builds the TypeScript operation and blocks the test thread until the run ends. The sources
  // come by reference so that the test can cancel them meanwhile and inspect them afterwards; a
  // null registry is allowed, since typescript_operation replaces it.
  std::expected<ExecutionOutput, std::string> run_script(const std::string& code, std::chrono::nanoseconds timeout,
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
  // The loop never yields, so only a check made between steps of the script can end it.
  auto out = run_script("while (true) {}", 1s, call, run);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Execution timed out after 1 seconds");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_TRUE(run.is_cancelled());
  EXPECT_FALSE(call.is_cancelled());

  // A fresh pair of sources is needed, as the first run token is now cancelled for good.
  async::CancellationSource call2;
  async::CancellationSource run2 = call2.child();
  auto next = run_script("40 + 2", 30s, call2, run2);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->return_value, json::Value(42));
}

TEST_F(RunTest, TimeOutTextCarriesWholeSeconds) {
  async::CancellationSource call;
  async::CancellationSource run = call.child();
  // The promise never settles, so the engine has nothing left to run and must notice the deadline
  // while waiting. A zero timeout puts that deadline at the start of the run.
  auto out = run_script("async function run() { await new Promise(() => {}); }", 0ns, call, run);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Execution timed out after 0 seconds");
  async::CancellationSource call2;
  async::CancellationSource run2 = call2.child();
  // 1500 ms cut to whole seconds gives 1, the number in the expected text.
  auto frac = run_script("for (;;) {}", 1500ms, call2, run2);
  ASSERT_FALSE(frac);
  EXPECT_EQ(frac.error(), "Execution timed out after 1 seconds");
}

// Follows a cancel from the call through the run token to a tool that is still working: the tool
// signals that it started, the second thread cancels the call, the tool sees its token cancelled
// and answers, and the run reports the cancellation.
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
    // The callback returns at once and answers later from this thread through done, which keeps
    // the script's await pending. The thread uses locals of the test by reference, so it is joined
    // before they go away.
    worker = std::thread([&, token, done = std::move(done)] {
      while (!token.is_cancelled()) {
        std::this_thread::sleep_for(5ms);
      }
      saw_cancel = true;
      done(std::unexpected(std::string("cancelled")));
    });
  }));
  RuntimeInstance instance;
  // Function "tool" under "slow" is called as Slow.tool in the script and arrives at the callback
  // named slow__tool.
  ASSERT_TRUE(instance.register_function({"tool", "slow", std::nullopt, json::Value::object(), std::nullopt}));
  std::thread canceller([&] {
    // Waits for the tool to start, otherwise the cancel could land before there is a callback in
    // flight.
    while (!started) {
      std::this_thread::sleep_for(5ms);
    }
    call.cancel();
  });
  auto out = run_script("async function run() { return await Slow.tool({}); }", 60s, call, run, callbacks, instance);
  canceller.join();
  worker.join();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Execution cancelled");
  EXPECT_TRUE(saw_cancel);
  EXPECT_TRUE(run.is_cancelled());
}

TEST_F(RunTest, AlreadyCancelledCallEndsTheRun) {
  async::CancellationSource call;
  async::CancellationSource run = call.child();
  // Cancelled before the run exists, so the job meets an already cancelled token when it registers
  // its handler. The 60 s limit keeps a time-out from being the reason for the end.
  call.cancel();
  auto out = run_script("while (true) {}", 60s, call, run);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Execution cancelled");
}

TEST_F(RunTest, EndlessAllocationFailsTheRunNotTheProcess) {
  async::CancellationSource call;
  async::CancellationSource run = call.child();
  // Each element has more than 1,048,576 characters, so the script reaches its memory limit soon.
  auto out = run_script("const a: string[] = []; for (;;) a.push('y'.repeat(1 << 20) + a.length);", 60s, call, run);
  // Running out of memory is a failure of the script: the run still yields an output, with success
  // false and the reason in stderr_text.
  ASSERT_TRUE(out) << out.error();
  EXPECT_FALSE(out->success);
  EXPECT_NE(out->stderr_text.find("out of memory"), std::string::npos);
}

TEST_F(RunTest, OperationErrorsAndFailuresKeepTheirTexts) {
  async::CancellationSource call;
  async::CancellationSource run = call.child();
  Operation<int> failing = [](RunControl&) -> std::expected<int, std::string> { return std::unexpected(std::string("own text")); };
  auto a = runtime.block_on(run_code_execution<int>(std::move(failing), 10s, call.token(), run));
  ASSERT_FALSE(a);
  // No prefix here, because "Typescript execution error: " is added by typescript_operation and
  // not by the runner.
  EXPECT_EQ(a.error(), "own text");
  Operation<int> throwing = [](RunControl&) -> std::expected<int, std::string> { throw std::runtime_error("kaput"); };
  auto b = runtime.block_on(run_code_execution<int>(std::move(throwing), 10s, call.token(), run));
  ASSERT_FALSE(b);
  // The task number depends on how many runs the process has started, so only the text around it
  // is compared.
  EXPECT_TRUE(b.error().starts_with("Execution task failed: task ")) << b.error();
  EXPECT_TRUE(b.error().ends_with(" panicked with message \"kaput\"")) << b.error();
}

}  // namespace
}  // namespace tovan::code_mode
