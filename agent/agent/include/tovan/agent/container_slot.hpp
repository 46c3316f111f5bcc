#pragma once
// An agent's Docker container (the one its child-process and built-in extensions start
// in), by id, behind a task mutex of its own. Starting an extension holds the mutex
// until the start is done, so one agent's starts run one after another and the
// container cannot change under a start.

#include <optional>
#include <string>

#include <tovan/async/async_mutex.hpp>
#include <tovan/async/spawn.hpp>

namespace tovan::agent {

class ContainerSlot {
public:
  // The container id read under the held mutex; other holders wait until it goes.
  struct Held {
    async::AsyncMutex::Guard guard;
    std::optional<std::string> container_id;
  };

  // Sets (an id) or clears (nothing) the container.
  async::Task<void> set(std::optional<std::string> container_id) {
    auto guard = co_await mutex_.lock();
    value_ = std::move(container_id);
  }
  // A copy of the current container id; the mutex is released at once.
  async::Task<std::optional<std::string>> get() {
    auto guard = co_await mutex_.lock();
    co_return value_;
  }
  async::Task<Held> hold() {
    auto guard = co_await mutex_.lock();
    co_return Held{std::move(guard), value_};
  }
  [[nodiscard]] bool held() const { return mutex_.is_locked(); }

private:
  async::AsyncMutex mutex_;
  std::optional<std::string> value_;
};

}  // namespace tovan::agent
