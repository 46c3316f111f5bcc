/*
 * Builds the lock from a turnstile mutex that orders arrivals and a one-permit semaphore for the
 * room: the first reader takes the permit for its group, later readers only raise the count, and
 * the last one out gives it back, while a writer holds the permit itself.
 */
#include "tovan/code_execution/fair_rw_lock.hpp"

namespace tovan::code_execution {

FairRwLock::ReadGuard& FairRwLock::ReadGuard::operator=(ReadGuard&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

void FairRwLock::ReadGuard::release() {
  if (!state_) return;
  std::optional<async::Semaphore::Permit> last;
  {
    std::lock_guard lock(state_->counts);
    if (--state_->readers == 0) {
      last = std::move(state_->readers_room);
      state_->readers_room.reset();
    }
  }
  state_.reset();
}

async::Task<FairRwLock::ReadGuard> FairRwLock::read() {
  std::shared_ptr<State> state = state_;
  auto turn = co_await state->turnstile.lock();
  bool joined = false;
  {
    std::lock_guard lock(state->counts);
    // A count above zero means the group already holds the room, so joining it needs no wait for a
    // permit.
    if (state->readers > 0) {
      ++state->readers;
      joined = true;
    }
  }
  if (!joined) {
    // The first reader takes the room for all readers; while it holds the turnstile no
    // other reader can be arriving.
    auto room = co_await state->room.acquire();
    std::lock_guard lock(state->counts);
    ++state->readers;
    state->readers_room = std::move(room);
  }
  co_return ReadGuard(std::move(state));
}

async::Task<FairRwLock::WriteGuard> FairRwLock::write() {
  std::shared_ptr<State> state = state_;
  auto turn = co_await state->turnstile.lock();
  auto room = co_await state->room.acquire();
  co_return room;
}

}  // namespace tovan::code_execution
