/*
 * Lets a coroutine wait for a console interrupt, and remembers a SIGTERM or SIGHUP so that the
 * process can later end by that same signal. The number reaches one shared atomic by two routes: a
 * raw handler, which also writes a byte to the pipe of a TerminationWake, and the signal set
 * awaited in watch_console_interrupt(). Ending by the signal restores its default action and
 * raises it again.
 */
#include "tovan/async/console_interrupt.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tovan::async {

namespace asio = boost::asio;

namespace {

std::atomic<int> received_termination{0};
std::atomic<int> wake_fd{-1};
struct sigaction wake_previous[2];
constexpr int kWakeSignals[2] = {SIGTERM, SIGHUP};

extern "C" void record_and_wake(int number) {
  // write() may change errno under the code that was interrupted.
  const int saved = errno;
  received_termination.store(number);
  if (const int fd = wake_fd.load(); fd >= 0) {
    const char byte = 1;
    (void)!::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

TerminationWake::TerminationWake() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    return;
  }
  read_fd_ = ends[0];
  write_fd_ = ends[1];
  // Published before the handlers go in, so that the first signal already finds the pipe.
  wake_fd.store(write_fd_);
  struct sigaction action {};
  action.sa_handler = record_and_wake;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < 2; ++i) {
    (void)::sigaction(kWakeSignals[i], &action, &wake_previous[i]);
  }
  installed_ = true;
  // A signal recorded earlier may have written no byte to this pipe; replay it so that a reader
  // still wakes.
  if (received_termination.load() != 0) {
    record_and_wake(received_termination.load());
  }
}

TerminationWake::~TerminationWake() {
  if (installed_) {
    for (std::size_t i = 0; i < 2; ++i) {
      (void)::sigaction(kWakeSignals[i], &wake_previous[i], nullptr);
    }
  }
  wake_fd.store(-1);
  if (read_fd_ >= 0) {
    ::close(read_fd_);
    ::close(write_fd_);
  }
}

int termination_signal_received() { return received_termination.load(); }

void end_by_received_termination_signal() {
  const int number = received_termination.load();
  if (number == 0) {
    return;
  }
  std::signal(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  // Raised while blocked, the signal would only stay pending and the process would go on.
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(number);
}

Task<InterruptWaitEnd> watch_console_interrupt() {
  auto ex = co_await asio::this_coro::executor;
  asio::signal_set signals(ex);
  boost::system::error_code ec;
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    if (!ec) {
      signals.add(number, ec);
    }
  }
  if (ec) {
    co_return InterruptWaitEnd::unavailable;
  }
  auto [waited, number] = co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
  if (waited == asio::error::operation_aborted) {
    co_return InterruptWaitEnd::stopped;
  }
  if (waited) {
    co_return InterruptWaitEnd::unavailable;
  }
  // SIGINT is left unrecorded, so by itself it gives end_by_received_termination_signal() nothing
  // to raise.
  if (number == SIGTERM || number == SIGHUP) {
    received_termination.store(number);
  }
  co_return InterruptWaitEnd::interrupted;
}

Task<bool> wait_for_console_interrupt() {
  const InterruptWaitEnd end = co_await watch_console_interrupt();
  if (end == InterruptWaitEnd::stopped) {
    // Thrown so that a cancelled caller unwinds; false is left to mean that the signals could not
    // be awaited.
    throw boost::system::system_error(asio::error::operation_aborted);
  }
  co_return end == InterruptWaitEnd::interrupted;
}

}  // namespace tovan::async
