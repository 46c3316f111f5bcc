/*
 * Keeps the messages waiting for each session, in the order they were pushed, until someone drains
 * them. One mutex guards the map from session id to queue and each queue has its own for its
 * messages. Lookups release the map's lock before they touch a queue, so a busy queue doesn't hold
 * up other sessions.
 */
#include "tovan/agent/steering_queues.hpp"

namespace tovan::agent {

async::Task<void> SteeringQueue::push(conversation::Message message) {
  auto guard = co_await mutex_.lock();
  messages_.push_back(std::move(message));
}

async::Task<std::vector<conversation::Message>> SteeringQueue::drain() {
  auto guard = co_await mutex_.lock();
  // Moving out and clearing happen under one guard, so a concurrent push lands either in this
  // batch or in the next, never in both.
  std::vector<conversation::Message> out(std::make_move_iterator(messages_.begin()),
                                         std::make_move_iterator(messages_.end()));
  messages_.clear();
  co_return out;
}

async::Task<bool> SteeringQueue::has_messages() {
  auto guard = co_await mutex_.lock();
  co_return !messages_.empty();
}

async::Task<std::shared_ptr<SteeringQueue>> SteeringQueues::queue(std::string session_id) {
  auto guard = co_await mutex_.lock();
  auto [it, inserted] = queues_.try_emplace(std::move(session_id));
  if (inserted) {
    it->second = std::make_shared<SteeringQueue>();
  }
  co_return it->second;
}

// A caller that already holds the queue can go on using it, but a later queue call for the id
// creates a new, empty one.
async::Task<void> SteeringQueues::remove(std::string session_id) {
  auto guard = co_await mutex_.lock();
  queues_.erase(session_id);
}

async::Task<std::shared_ptr<SteeringQueue>> SteeringQueues::find(std::string session_id) {
  auto guard = co_await mutex_.lock();
  auto it = queues_.find(session_id);
  co_return it == queues_.end() ? nullptr : it->second;
}

// Asks through find, so checking an unknown session adds no entry. The answer may be outdated as
// soon as the lock is released.
async::Task<bool> SteeringQueues::has_pending(std::string session_id) {
  auto queue = co_await find(std::move(session_id));
  if (!queue) {
    co_return false;
  }
  co_return co_await queue->has_messages();
}

async::Task<std::vector<conversation::Message>> SteeringQueues::drain(std::string session_id) {
  auto queue = co_await find(std::move(session_id));
  if (!queue) {
    co_return std::vector<conversation::Message>{};
  }
  co_return co_await queue->drain();
}

}  // namespace tovan::agent
