#include "tovan/http/transfer_thread.hpp"

#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "curl_engine.hpp"

namespace tovan::http {

async::Task<void> after_transfers_read() {
  auto& engine = detail::Engine::instance();
  // The pass running at the call may have gone over a socket before its bytes came: the
  // one after it is the first to start after the call.
  const std::uint64_t wanted = engine.passes() + 2;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (engine.passes() < wanted) {
    engine.wake();
    timer.expires_after(std::chrono::microseconds(200));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace tovan::http
