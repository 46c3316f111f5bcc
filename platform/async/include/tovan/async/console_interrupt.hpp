#pragma once
// The console's interrupt (Ctrl+C, SIGINT) delivered to a task; SIGTERM and SIGHUP count as
// one too, so that a turn ends the same clean way whichever asked it to stop. While a wait
// is pending the signals do not end the process; with no wait pending they have their
// usual effect.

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

// SIGTERM or SIGHUP when one of them ended a wait above, else 0: the process should end
// once it has cleaned up, the way that signal would have ended it.
int termination_signal_received();

// Ends the process by the signal `termination_signal_received` gives, when there is one.
void end_by_received_termination_signal();

// While it lives, SIGTERM and SIGHUP do not end the process at once: each is recorded for
// `termination_signal_received` and makes `fd()` readable, so that a thread blocked on
// the terminal can wake, put the terminal back and let its caller close down. One at a
// time; the dispositions before it come back when it ends.
class TerminationWake {
public:
  TerminationWake();
  ~TerminationWake();
  TerminationWake(const TerminationWake&) = delete;
  TerminationWake& operator=(const TerminationWake&) = delete;

  // Readable once a signal came (or one had come before); -1 when no pipe could be made.
  [[nodiscard]] int fd() const { return read_fd_; }

private:
  int read_fd_ = -1;
  int write_fd_ = -1;
  bool installed_ = false;
};

}  // namespace tovan::async
