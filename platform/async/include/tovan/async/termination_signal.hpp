#pragma once
// SIGINT or SIGTERM delivered to a task, for commands that must clean up before the
// signal ends the process. While the wait is pending neither signal ends the process.

#include <tovan/async/spawn.hpp>

namespace tovan::async {

// Completes with the signal's number, or 0 when the signals cannot be listened for.
// Honours Asio cancellation (the wait then ends with operation_aborted).
Task<int> wait_for_termination_signal();

}  // namespace tovan::async
