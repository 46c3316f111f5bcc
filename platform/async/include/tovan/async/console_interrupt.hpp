#pragma once
// The console's interrupt (Ctrl+C, SIGINT) delivered to a task. While a wait is pending
// the signal does not end the process; with no wait pending it has its usual effect.

#include <tovan/async/spawn.hpp>

namespace tovan::async {

enum class InterruptWaitEnd { interrupted, unavailable, stopped };

// Waits for the interrupt. An Asio cancellation ends the wait as `stopped` instead of
// unwinding: for a watcher whose cancellation is its ordinary end (every turn), an
// exception would only cost the first unwinding of the process.
Task<InterruptWaitEnd> watch_console_interrupt();

// Completes with true when the interrupt arrives, with false when it cannot be listened
// for. Honours Asio cancellation (the wait then ends with operation_aborted).
Task<bool> wait_for_console_interrupt();

}  // namespace tovan::async
