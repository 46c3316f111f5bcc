/*
 * Runs an operation on the blocking pool and gives its caller one answer: the result, a
 * cancellation or a time-out. run_erased races the job's oneshot channel against stop_watch, which
 * waits for the call token or the deadline, asks the shared RunControl to stop and then allows a
 * short grace. The first recorded stop reason decides the message. typescript_operation wraps
 * execute_typescript as such an operation.
 */
#include <tovan/code_mode/run.hpp>

#include <tovan/async/blocking_pool.hpp>
#include <tovan/async/first_of.hpp>
#include <tovan/async/oneshot.hpp>
#include <tovan/async/timer.hpp>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include <atomic>
#include <exception>

namespace tovan::code_mode {
namespace detail {
namespace {

using Outcome = std::expected<std::shared_ptr<void>, std::string>;

std::atomic<std::uint64_t> next_task{0};

// How long a stopped run may take to wind down before its caller is answered.
constexpr auto kGrace = std::chrono::milliseconds(500);

// Saturates: a time-out beyond the clock's range never expires.
std::chrono::steady_clock::time_point deadline_after(Timeout timeout) {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  // The spare second leaves room for the nanosecond part, which is added after the whole seconds
  // are checked against the range.
  const auto room = Clock::time_point::max() - now - std::chrono::seconds(1);
  const auto room_seconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(room).count());
  if (timeout.seconds >= room_seconds) {
    // One nanosecond short of max, because RunControl::poll() reads max itself as no deadline.
    return Clock::time_point::max() - std::chrono::nanoseconds(1);
  }
  return now + std::chrono::duration_cast<Clock::duration>(
                   std::chrono::seconds(static_cast<std::int64_t>(timeout.seconds)) +
                   std::chrono::nanoseconds(timeout.nanoseconds));
}

// Settles the caller's wait once the run was stopped and its grace has passed, even
// while the pool thread is still inside something the engine cannot interrupt.
async::Task<void> stop_watch(std::shared_ptr<RunControl> control, async::CancellationToken call,
    std::chrono::steady_clock::time_point deadline) {
  auto cancelled = call.cancelled();
  auto expired = async::sleep_until(deadline);
  auto first = co_await async::first_of(std::move(cancelled), std::move(expired));
  // On expiry poll() records timed_out, as the deadline has passed by then; a reason set earlier
  // stays.
  if (first.index() == 0) {
    control->request_stop(RunControl::StopReason::cancelled);
  } else {
    (void)control->poll();
  }
  // A job that winds down within these 500 ms can still answer first and win the race in
  // run_erased.
  co_await async::sleep_for(kGrace);
}

std::string stop_text(RunControl::StopReason reason, std::uint64_t whole_seconds) {
  if (reason == RunControl::StopReason::cancelled) {
    return "Execution cancelled";
  }
  return fmt::format("Execution timed out after {} seconds", whole_seconds);
}

}  // namespace

async::Task<Outcome> run_erased(ErasedOperation operation, Timeout timeout,
    async::CancellationToken call, async::CancellationSource run) {
  const std::uint64_t task = ++next_task;
  // The fraction is left out of the message, so a limit of 1.5 seconds is reported as 1.
  const std::uint64_t whole_seconds = timeout.seconds;
  // Shared with the pool job, which may outlive this wait when it cannot be interrupted.
  auto control = std::make_shared<RunControl>();
  // The run token reaches the script's tool calls; only a stop cancels it.
  control->set_stop_hook([run] { run.cancel(); });
  const auto deadline = deadline_after(timeout);
  control->set_deadline(deadline);
  auto [tx, rx] = async::make_oneshot<Outcome>();
  auto job = [op = std::move(operation), control, call, task, whole_seconds, tx = std::move(tx)]() mutable {
    // The job listens to the call token itself, so a cancellation reaches the control without
    // waiting for the coroutine to resume.
    auto registration = call.on_cancel([control] { control->request_stop(RunControl::StopReason::cancelled); });
    Outcome result;
    try {
      result = op(*control);
    } catch (const std::exception& e) {
      result = std::unexpected(fmt::format("Execution task failed: task {} panicked with message \"{}\"", task, e.what()));
    } catch (...) {
      result = std::unexpected(fmt::format("Execution task failed: task {} panicked", task));
    }
    registration.reset();
    // A recorded stop overrides whatever the operation returned, even a success that came in late.
    if (control->reason() != RunControl::StopReason::none) {
      result = std::unexpected(stop_text(control->reason(), whole_seconds));
    }
    (void)std::move(tx).send(std::move(result));
  };
  auto ex = co_await boost::asio::this_coro::executor;
  async::BlockingPool& pool = async::blocking_pool(boost::asio::query(ex, boost::asio::execution::context));
  pool.submit(std::move(job));

  auto received = rx.receive();
  auto watch = stop_watch(control, call, deadline);
  auto first = co_await async::first_of(std::move(received), std::move(watch));
  // The watch finishes only after a stop was requested, so a reason is set here. The job may still
  // be running and keeps the control alive through its own pointer.
  if (first.index() == 1) {
    co_return std::unexpected(stop_text(control->reason(), whole_seconds));
  }
  auto& got = std::get<0>(first);
  // The channel closed without an outcome, so the caller gets an error that names the task.
  if (!got) {
    co_return std::unexpected(fmt::format("Execution task failed: task {} was cancelled", task));
  }
  co_return std::move(*got);
}

}  // namespace detail

Operation<ExecutionOutput> typescript_operation(RuntimeInstance instance, std::string code,
    std::shared_ptr<const CallbackRegistry> callbacks, Disclosure disclosure) {
  // The operation dereferences the registry, so a null one is replaced by an empty one.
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
