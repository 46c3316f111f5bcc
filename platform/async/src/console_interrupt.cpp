#include "tovan/async/console_interrupt.hpp"

#include <pthread.h>

#include <atomic>
#include <csignal>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tovan::async {

namespace asio = boost::asio;

namespace {

std::atomic<int> received_termination{0};

}  // namespace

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
  if (number == SIGTERM || number == SIGHUP) {
    received_termination.store(number);
  }
  co_return InterruptWaitEnd::interrupted;
}

Task<bool> wait_for_console_interrupt() {
  const InterruptWaitEnd end = co_await watch_console_interrupt();
  if (end == InterruptWaitEnd::stopped) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
  co_return end == InterruptWaitEnd::interrupted;
}

}  // namespace tovan::async
