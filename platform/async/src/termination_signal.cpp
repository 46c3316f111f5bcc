/*
 * Suspends a coroutine until SIGINT or SIGTERM arrives and returns its number, or 0 when the
 * signals cannot be registered or awaited. A cancelled wait throws operation_aborted instead.
 */
#include "tovan/async/termination_signal.hpp"

#include <csignal>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tovan::async {

namespace asio = boost::asio;

Task<int> wait_for_termination_signal() {
  auto ex = co_await asio::this_coro::executor;
  asio::signal_set signals(ex);
  boost::system::error_code ec;
  signals.add(SIGINT, ec);
  // Adding the second signal would overwrite the first one's error.
  if (!ec) {
    signals.add(SIGTERM, ec);
  }
  if (ec) {
    co_return 0;
  }
  auto [waited, number] = co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
  if (waited == asio::error::operation_aborted) {
    throw boost::system::system_error(waited);
  }
  co_return waited ? 0 : number;
}

}  // namespace tovan::async
