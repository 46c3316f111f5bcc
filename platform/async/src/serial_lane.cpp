#include "tovan/async/serial_lane.hpp"

namespace tovan::async {

void SerialLane::submit(BlockingPool& pool, std::move_only_function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back(std::move(job));
    if (state_->draining) {
      return;
    }
    state_->draining = true;
  }
  start_drain(pool);
}

void SerialLane::start_drain(BlockingPool& pool) {
  pool.submit([ticket = DrainTicket(state_)]() mutable {
    ticket.ran = true;
    drain(ticket.state);
  });
}

void SerialLane::release(BlockingPool& pool) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) {
      state_->draining = false;
      return;
    }
  }
  start_drain(pool);
}

SerialLane::DrainTicket::~DrainTicket() {
  if (ran || !state) {
    return;
  }
  // A pool that has shut down dropped the drain unrun: the lane's jobs are dropped as
  // the pool drops its own, so no waiter keeps its executor busy for ever.
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(state->mutex);
    dropped.swap(state->queue);
    state->draining = false;
  }
}

void SerialLane::drain(const std::shared_ptr<State>& state) {
  for (;;) {
    std::move_only_function<void()> job;
    {
      std::lock_guard lock(state->mutex);
      if (state->queue.empty()) {
        state->draining = false;
        return;
      }
      job = std::move(state->queue.front());
      state->queue.pop_front();
    }
    job();
  }
}

}  // namespace tovan::async
