/*
 * Runs one operation on the blocking pool under a deadline and a cancellation token, and turns its
 * return, exception or stop into a value or an error text. The job builds its own RunControl,
 * wires the call's cancellation into it and its stop out to the run token, then hands it to the
 * operation. A recorded stop reason outranks what the operation returned. The TypeScript operation
 * is one such job, wrapping the script engine.
 */
#include <tovan/code_mode/run.hpp>

#include <tovan/async/blocking_pool.hpp>

#include <fmt/format.h>

#include <atomic>
#include <exception>

namespace tovan::code_mode {
namespace detail {
namespace {

using Outcome = std::expected<std::shared_ptr<void>, std::string>;

std::atomic<std::uint64_t> next_task{0};

std::chrono::steady_clock::time_point deadline_after(std::chrono::nanoseconds timeout) {
  const auto now = std::chrono::steady_clock::now();
  if (timeout <= std::chrono::nanoseconds::zero()) {
    return now;
  }
  // Subtracting from max() makes this test without the overflow that now + timeout could cause.
  if (timeout > std::chrono::steady_clock::time_point::max() - now) {
    return std::chrono::steady_clock::time_point::max() - std::chrono::nanoseconds(1);
  }
  return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
}

}  // namespace

async::Task<Outcome> run_erased(ErasedOperation operation, std::chrono::nanoseconds timeout,
    async::CancellationToken call, async::CancellationSource run) {
  const std::uint64_t task = ++next_task;
  // Truncates toward zero, so 1500 ms is reported as 1 second.
  const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
  auto job = [op = std::move(operation), timeout, call, run, task, whole_seconds]() mutable -> Outcome {
    RunControl control;
    // The run token reaches the script's tool calls; only a stop cancels it.
    control.set_stop_hook([run] { run.cancel(); });
    // Set inside the job, so time spent waiting for a pool thread does not count against the
    // timeout.
    control.set_deadline(deadline_after(timeout));
    // The callback holds a reference to control, so the registration must end before control does.
    auto registration = call.on_cancel([&control] { control.request_stop(RunControl::StopReason::cancelled); });
    Outcome result;
    try {
      result = op(control);
    } catch (const std::exception& e) {
      result = std::unexpected(fmt::format("Execution task failed: task {} panicked with message \"{}\"", task, e.what()));
    } catch (...) {
      result = std::unexpected(fmt::format("Execution task failed: task {} panicked", task));
    }
    registration.reset();
    // A stop wins even over a finished result or an exception, whose text is then dropped.
    switch (control.reason()) {
      case RunControl::StopReason::cancelled:
        return std::unexpected(std::string("Execution cancelled"));
      case RunControl::StopReason::timed_out:
        return std::unexpected(fmt::format("Execution timed out after {} seconds", whole_seconds));
      case RunControl::StopReason::none:
        break;
    }
    return result;
  };
  auto pending = async::blocking(std::move(job));
  Outcome outcome = co_await std::move(pending);
  co_return outcome;
}

}  // namespace detail

Operation<ExecutionOutput> typescript_operation(RuntimeInstance instance, std::string code,
    std::shared_ptr<const CallbackRegistry> callbacks, Disclosure disclosure) {
  // The lambda below dereferences the registry, so null becomes an empty one.
  if (!callbacks) {
    callbacks = std::make_shared<CallbackRegistry>();
  }
  return [instance = std::move(instance), code = std::move(code), callbacks = std::move(callbacks), disclosure](
             RunControl& control) -> std::expected<ExecutionOutput, std::string> {
    auto output = execute_typescript(instance, code, *callbacks, disclosure, control);
    if (!output) {
      return std::unexpected("Typescript execution error: " + output.error().text());
    }
    return std::move(*output);
  };
}

}  // namespace tovan::code_mode
