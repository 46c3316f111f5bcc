#pragma once
// Runs one coroutine to its end on a private io_context and returns its value; a test
// helper for code that is asynchronous only because its callers are.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <stdexcept>
#include <utility>

namespace tovan::loopback {

template <class T>
T run_task(boost::asio::awaitable<T> task, std::chrono::seconds limit = std::chrono::seconds(30)) {
  boost::asio::io_context ctx;
  auto fut = boost::asio::co_spawn(ctx, std::move(task), boost::asio::use_future);
  ctx.run_for(limit);
  if (fut.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    throw std::runtime_error("task did not finish in time");
  }
  if constexpr (std::is_void_v<T>) {
    fut.get();
  } else {
    return fut.get();
  }
}

}  // namespace tovan::loopback
