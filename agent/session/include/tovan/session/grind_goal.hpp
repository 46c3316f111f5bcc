#pragma once
// An agent's grind goal: an optional text (the empty text counts as a goal) behind a
// task mutex of its own. Setting replaces the value whole while the mutex is held, so a
// reader sees the old value or the new one.

#include <optional>
#include <string>

#include "tovan/async/async_mutex.hpp"
#include "tovan/async/task.hpp"

namespace tovan::session {

class GrindGoal {
public:
  // Sets (a text) or clears (nothing) the goal.
  async::Task<void> set(std::optional<std::string> goal) {
    auto guard = co_await mutex_.lock();
    value_ = std::move(goal);
  }
  // A copy of the current goal.
  async::Task<std::optional<std::string>> get() {
    auto guard = co_await mutex_.lock();
    co_return value_;
  }

private:
  async::AsyncMutex mutex_;
  std::optional<std::string> value_;
};

}  // namespace tovan::session
