#include "tovan/async/console_interrupt.hpp"

#include <csignal>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tovan::async {

namespace asio = boost::asio;

Task<InterruptWaitEnd> watch_console_interrupt() {
  auto ex = co_await asio::this_coro::executor;
  asio::signal_set signals(ex);
  boost::system::error_code ec;
  signals.add(SIGINT, ec);
  if (ec) {
    co_return InterruptWaitEnd::unavailable;
  }
  auto [waited, number] = co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
  if (waited == asio::error::operation_aborted) {
    co_return InterruptWaitEnd::stopped;
  }
  co_return !waited && number == SIGINT ? InterruptWaitEnd::interrupted : InterruptWaitEnd::unavailable;
}

Task<bool> wait_for_console_interrupt() {
  const InterruptWaitEnd end = co_await watch_console_interrupt();
  if (end == InterruptWaitEnd::stopped) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
  co_return end == InterruptWaitEnd::interrupted;
}

}  // namespace tovan::async
