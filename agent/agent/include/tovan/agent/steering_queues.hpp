#pragma once
// Messages a front end sends into a session's running reply. Each session has one
// first-in, first-out queue behind its own task mutex; the map of queues has a mutex of
// its own, released before a queue's mutex is taken.
//
//   auto queue = co_await queues.queue(session_id);   // created on first use
//   co_await queue->push(message);
//   for (auto& m : co_await queues.drain(session_id)) { ... }

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <tovan/async/async_mutex.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/conversation/message.hpp>

namespace tovan::agent {

class SteeringQueue {
public:
  async::Task<void> push(conversation::Message message);
  // Takes every waiting message, oldest first.
  async::Task<std::vector<conversation::Message>> drain();
  async::Task<bool> has_messages();

private:
  async::AsyncMutex mutex_;
  std::deque<conversation::Message> messages_;
};

class SteeringQueues {
public:
  // The session's queue; repeated calls give the same one until it is removed.
  async::Task<std::shared_ptr<SteeringQueue>> queue(std::string session_id);
  // Drops the session's queue; a later lookup makes a new, empty one.
  async::Task<void> remove(std::string session_id);
  // Whether messages wait for the session; a session never steered has none.
  async::Task<bool> has_pending(std::string session_id);
  // Takes the session's waiting messages (none when it has no queue).
  async::Task<std::vector<conversation::Message>> drain(std::string session_id);

private:
  async::Task<std::shared_ptr<SteeringQueue>> find(std::string session_id);

  async::AsyncMutex mutex_;
  std::map<std::string, std::shared_ptr<SteeringQueue>, std::less<>> queues_;
};

}  // namespace tovan::agent
