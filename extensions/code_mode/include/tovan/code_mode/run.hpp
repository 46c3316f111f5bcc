#pragma once
// One code run: the operation runs on a thread of the blocking pool with its own
// engine loop, raced against the call's cancellation and the time-out.
//   "Execution cancelled", "Execution timed out after N seconds",
//   "Execution task failed: ...", "Failed to create runtime: ...", or the operation's
//   own error text.

#include <tovan/async/cancellation_token.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/code_mode/execution.hpp>
#include <tovan/code_mode/run_control.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "tovan/base/try.hpp"

namespace tovan::code_mode {

template <class T>
using Operation = std::move_only_function<std::expected<T, std::string>(RunControl&)>;

// A run's time-out: whole seconds (any unsigned 64-bit count) and nanoseconds. The
// time-out text names the whole seconds only.
struct Timeout {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  Timeout() = default;
  template <class Rep, class Period>
  Timeout(std::chrono::duration<Rep, Period> d) {  // NOLINT: durations convert implicitly
    if (d <= d.zero()) {
      return;
    }
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    seconds = static_cast<std::uint64_t>(whole.count());
    nanoseconds = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d - whole).count());
  }
  static Timeout from_seconds(std::uint64_t whole) {
    Timeout t;
    t.seconds = whole;
    return t;
  }
};

namespace detail {
using ErasedOperation = Operation<std::shared_ptr<void>>;
async::Task<std::expected<std::shared_ptr<void>, std::string>> run_erased(ErasedOperation operation,
    Timeout timeout, async::CancellationToken call, async::CancellationSource run);
}  // namespace detail

// Runs `operation` once on a pool thread. The call token is only watched; the run
// token (a child of it) is cancelled when the call token fires or the time-out
// expires, and left alone when the operation completes. After a stop the operation
// gets 500 ms to wind down; what it yields then is discarded.
template <class T>
async::Task<std::expected<T, std::string>> run_code_execution(Operation<T> operation,
    Timeout timeout, async::CancellationToken call, async::CancellationSource run) {
  detail::ErasedOperation erased = [op = std::move(operation)](RunControl& control) mutable
      -> std::expected<std::shared_ptr<void>, std::string> {
    TOVAN_TRY(auto result, op(control));
    return std::shared_ptr<void>(std::make_shared<T>(std::move(result)));
  };
  auto pending = detail::run_erased(std::move(erased), timeout, std::move(call), std::move(run));
  TOVAN_CO_TRY(auto outcome, co_await std::move(pending));
  co_return std::move(*std::static_pointer_cast<T>(outcome));
}

// The TypeScript operation: execute_typescript, its runtime error as
// "Typescript execution error: <text>".
Operation<ExecutionOutput> typescript_operation(RuntimeInstance instance, std::string code,
    std::shared_ptr<const CallbackRegistry> callbacks, Disclosure disclosure);

}  // namespace tovan::code_mode
