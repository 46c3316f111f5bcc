#pragma once
// A reader-writer lock for tasks that serves waiters in arrival order: readers share,
// a writer excludes everyone, and a waiting writer holds back readers that come after
// it (no writer starves).
//
//   auto shared = co_await lock.read();
//   auto sole = co_await lock.write();

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include <tovan/async/async_mutex.hpp>
#include <tovan/async/semaphore.hpp>
#include <tovan/async/spawn.hpp>

namespace tovan::code_execution {

class FairRwLock {
  struct State {
    // Every waiter passes here in turn; a writer keeps it until it owns the room.
    async::AsyncMutex turnstile;
    async::Semaphore room{1};
    std::mutex counts;
    std::size_t readers = 0;
    std::optional<async::Semaphore::Permit> readers_room;
  };

public:
  class ReadGuard {
  public:
    ReadGuard() = default;
    explicit ReadGuard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ReadGuard(ReadGuard&&) noexcept = default;
    ReadGuard& operator=(ReadGuard&& other) noexcept;
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;
    ~ReadGuard() { release(); }
    void release();

  private:
    std::shared_ptr<State> state_;
  };
  using WriteGuard = async::Semaphore::Permit;

  async::Task<ReadGuard> read();
  async::Task<WriteGuard> write();

private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tovan::code_execution
