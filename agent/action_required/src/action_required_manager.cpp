/*
 * Puts a tool call's question on that call's channel, suspends until another task delivers the
 * answer, and settles the race between delivery and deadline. Two maps behind separate mutexes
 * link the sides: channels_ supplies the sender ask_user writes to, and pending_ lets
 * deliver_answer find the request by id. From then on both sides work on one shared PendingAction,
 * whose async mutex guards its sender; an empty sender means the request is decided. The channel
 * must be registered before ask_user runs, or the question fails at once.
 */
#include "tovan/action_required/action_required_manager.hpp"

#include <fmt/format.h>

#include "tovan/action_required/log_target.hpp"
#include "tovan/async/first_of.hpp"
#include "tovan/base/try.hpp"
#include "tovan/log/log.hpp"
#include "tovan/os/random.hpp"

namespace tovan::action_required {

bool ActionRequiredManager::has_tool_call_channel(const std::string& session_id,
                                                  const std::string& tool_call_id) const {
  std::lock_guard lock(channels_mutex_);
  return channels_.contains(Key{session_id, tool_call_id});
}

async::Receiver<conversation::Message> ActionRequiredManager::open_tool_call_channel(std::string session_id,
                                                                                   std::string tool_call_id) {
  auto [tx, rx] = async::make_channel<conversation::Message>(kToolCallChannelCapacity);
  std::lock_guard lock(channels_mutex_);
  channels_.insert_or_assign(Key{std::move(session_id), std::move(tool_call_id)}, std::move(tx));
  return std::move(rx);
}

std::optional<async::Receiver<conversation::Message>> ActionRequiredManager::register_tool_call(
    const std::string& session_id, const std::string& tool_call_id) {
  auto [tx, rx] = async::make_channel<conversation::Message>(kToolCallChannelCapacity);
  std::lock_guard lock(channels_mutex_);
  // try_emplace leaves tx unmoved when the key exists, so the registered sender stays as it was
  // and the new channel's two ends are dropped on return.
  if (!channels_.try_emplace(Key{session_id, tool_call_id}, std::move(tx)).second) return std::nullopt;
  return std::move(rx);
}

void ActionRequiredManager::unregister_tool_call(const std::string& session_id, const std::string& tool_call_id) {
  // Declared before the lock so that it is destroyed after it: the sender's destructor then runs
  // with channels_mutex_ already free.
  std::optional<async::Sender<conversation::Message>> removed;
  std::lock_guard lock(channels_mutex_);
  auto it = channels_.find(Key{session_id, tool_call_id});
  if (it != channels_.end()) {
    removed.emplace(std::move(it->second));
    channels_.erase(it);
  }
}

std::size_t ActionRequiredManager::pending_count() const {
  std::lock_guard lock(pending_mutex_);
  return pending_.size();
}

async::Task<std::expected<ElicitationAnswer, std::string>> ActionRequiredManager::ask_user(
    std::string session_id, std::string tool_call_id, std::string message, conversation::Json requested_schema,
    std::chrono::steady_clock::duration limit) {
  std::optional<async::Sender<conversation::Message>> channel;
  {
    std::lock_guard lock(channels_mutex_);
    auto it = channels_.find(Key{session_id, tool_call_id});
    if (it != channels_.end()) {
      // Copied, so the send below needs no lock and still has a sender if the call is unregistered
      // meanwhile.
      channel.emplace(it->second);
    }
  }
  if (!channel) {
    co_return std::unexpected(fmt::format("Tool call request not found for elicitation: {}", tool_call_id));
  }

  const std::string request_id = os::uuid_v4();
  auto [tx, rx] = async::make_oneshot<ElicitationAnswer>();
  auto action = std::make_shared<PendingAction>();
  action->sender.emplace(std::move(tx));
  action->session_id = session_id;
  {
    std::lock_guard lock(pending_mutex_);
    // Must come before the question is sent: an answer may arrive as soon as the front end sees
    // the id, and deliver_answer looks it up here.
    pending_.insert_or_assign(request_id, action);
  }
  // Also when the call is stopped while it waits: the frame unwinds from the wait.
  struct ForgetRequest {
    std::mutex& mutex;
    std::map<std::string, std::shared_ptr<PendingAction>, std::less<>>& pending;
    const std::string& id;
    ~ForgetRequest() {
      std::lock_guard lock(mutex);
      // Drops only the map's reference; a delivery that has already copied the shared_ptr keeps
      // the PendingAction alive.
      pending.erase(id);
    }
  } forget{pending_mutex_, pending_, request_id};

  conversation::Message question = conversation::Message::assistant().with_content(conversation::ActionRequired{
      conversation::Elicitation{.id = request_id, .message = std::move(message), .requested_schema = std::move(requested_schema)}});
  if (auto sent = channel->try_send(std::move(question)); !sent) {
    const char* reason = sent.error() == async::ChannelError::full ? "stream is full" : "stream closed";
    co_return std::unexpected(fmt::format("Tool call action-required {}: {}", reason, tool_call_id));
  }

  std::expected<ElicitationAnswer, std::string> outcome = std::unexpected(std::string("Response channel closed"));
  // Two layers of result: an empty outer one means the deadline passed, an empty inner one that
  // the sender went away without an answer.
  auto first = co_await async::with_timeout(rx.receive(), limit);
  bool wait_on = false;
  if (first) {
    if (*first) {
      outcome = std::move(**first);
    } else {
      TOVAN_LOG_WARN(kLogTarget, fmt::format("Response channel closed for request: {}", request_id));
    }
  } else {
    // The deadline passed. Whoever takes the sender decides: if a delivery took it
    // first, its answer is on the way and wins.
    auto guard = co_await action->mutex.lock();
    // A delivery holds this mutex while it stores the message, so getting here can take longer
    // than the limit. If that store failed, the sender is still present and the timeout applies.
    if (action->sender) {
      // A delivery that found the request earlier and is queued on the mutex now gets "Request
      // already completed" and stores nothing.
      action->sender.reset();
      TOVAN_LOG_WARN(kLogTarget, fmt::format("Timeout waiting for response: {}", request_id));
      outcome = std::unexpected(std::string("Timeout waiting for user response"));
    } else {
      wait_on = true;
    }
  }
  if (wait_on) {
    // Waits outside the guard's scope and without a limit, because the delivery that took the
    // sender has finished storing and only has to send.
    auto late = co_await rx.receive();
    if (late) {
      outcome = std::move(*late);
    } else {
      TOVAN_LOG_WARN(kLogTarget, fmt::format("Response channel closed for request: {}", request_id));
    }
  }
  co_return outcome;
}

// The append function is held by reference across suspensions, so the caller must keep it alive
// until the task ends.
async::Task<std::expected<void, std::string>> ActionRequiredManager::deliver_answer(const AppendMessage& append,
                                                                                   std::string session_id,
                                                                                   std::string request_id,
                                                                                   ElicitationAnswer answer,
                                                                                   conversation::Message response) {
  std::shared_ptr<PendingAction> action;
  {
    std::lock_guard lock(pending_mutex_);
    auto it = pending_.find(request_id);
    if (it != pending_.end()) {
      action = it->second;
    }
  }
  if (!action) {
    co_return std::unexpected(fmt::format("Request not found: {}", request_id));
  }
  // Serialises deliveries of one request. It is an async mutex because it stays held across the
  // co_await of append, where a std::mutex would block the thread.
  auto guard = co_await action->mutex.lock();
  if (action->session_id != session_id) {
    co_return std::unexpected(
        fmt::format("Request {} belongs to session {}, not {}", request_id, action->session_id, session_id));
  }
  if (!action->sender) {
    co_return std::unexpected(fmt::format("Request already completed: {}", request_id));
  }
  // Checked before append, so no answer is stored for a request whose waiter is already known to
  // be gone.
  if (action->sender->is_closed()) {
    action->sender.reset();
    co_return std::unexpected(std::string("Response channel closed"));
  }
  // Stored first: if that fails the answer stays deliverable.
  TOVAN_CO_TRY_VOID(co_await append(session_id, std::move(response)));
  auto sender = std::move(*action->sender);
  // An optional stays engaged after its value is moved out; without the reset, ask_user would take
  // the request for undecided and report a timeout.
  action->sender.reset();
  guard.release();
  // The waiter can still vanish during the store; the caller then gets an error although the
  // message is in the session.
  if (!std::move(sender).send(std::move(answer))) {
    co_return std::unexpected(std::string("Response channel closed"));
  }
  co_return std::expected<void, std::string>{};
}

async::Task<std::expected<mcp_client::ElicitationAnswer, std::string>> ActionRequiredManager::request_and_wait(
    std::string session_id, std::string tool_call_request_id, std::string message, Json schema,
    std::chrono::seconds timeout) {
  TOVAN_CO_TRY(auto answer, co_await ask_user(std::move(session_id), std::move(tool_call_request_id), std::move(message),
                                  std::move(schema), timeout));
  switch (answer.action) {
    case conversation::ElicitationAction::Accept:
      co_return mcp_client::ElicitationAnswer{"accept", std::move(answer.user_data)};
    case conversation::ElicitationAction::Decline:
      co_return mcp_client::ElicitationAnswer{"decline", std::nullopt};
    case conversation::ElicitationAction::Cancel:
      // Leaves the switch for the final return, so an action value outside the enumerators also
      // ends as "cancel".
      break;
  }
  co_return mcp_client::ElicitationAnswer{"cancel", std::nullopt};
}

}  // namespace tovan::action_required
