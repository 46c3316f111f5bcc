#pragma once

#include <boost/asio/execution_context.hpp>

#include <atomic>
#include <cstddef>

namespace tovan::async::detail {

// How many workers the Runtime over a context has started, for work sent to each.
class WorkerRoster : public boost::asio::execution_context::service {
public:
  static inline boost::asio::execution_context::id id;
  explicit WorkerRoster(boost::asio::execution_context& context) : service(context) {}
  std::atomic<std::size_t> started{0};

private:
  void shutdown() override {}
};

}  // namespace tovan::async::detail
