#pragma once
// A mutex for tasks: waiting for it suspends the task instead of blocking a worker.
// FIFO and cancellation-aware like the semaphore it is built on.
//
//   auto guard = co_await mutex.lock();   // released when `guard` goes

#include <tovan/async/semaphore.hpp>

#include <optional>
#include <utility>

namespace tovan::async {

class AsyncMutex {
public:
  using Guard = Semaphore::Permit;

  AsyncMutex() = default;

  template <class CompletionToken = boost::asio::use_awaitable_t<>>
  auto lock(CompletionToken&& token = {}) {
    return permits_.acquire(std::forward<CompletionToken>(token));
  }

  std::optional<Guard> try_lock() { return permits_.try_acquire(); }

  [[nodiscard]] bool is_locked() const { return permits_.available() == 0; }
  [[nodiscard]] std::size_t waiting() const { return permits_.waiting(); }

private:
  Semaphore permits_{1};
};

}  // namespace tovan::async
