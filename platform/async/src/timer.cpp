/*
 * Suspends the calling coroutine on a steady timer over its own executor, until a time point or
 * for a duration, without blocking a thread.
 */
#include <tovan/async/timer.hpp>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tovan::async {

Task<void> sleep_until(std::chrono::steady_clock::time_point deadline) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
  // Cancellation surfaces here as a thrown system_error.
  co_await timer.async_wait(boost::asio::use_awaitable);
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace tovan::async
