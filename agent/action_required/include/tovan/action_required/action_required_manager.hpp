#pragma once
// Requests that need the user while a tool call runs (elicitations of an MCP server)
// travel from the call to the front end and their answers back:
// - each running tool call has a bounded channel (8 messages, sends never wait) on which
//   the reply loop receives such messages beside the call's own result; the extension
//   manager registers it when it dispatches the call, and the first registration of a
//   (session, call) pair keeps it until released;
// - ask_user sends an elicitation message there and waits for the answer up to a
//   deadline, keyed by a fresh request id;
// - deliver_answer hands the front end's answer to the waiting request after the answer
//   message has been stored in the session.
// Each session store makes one, which the agent's tool calls, its extensions and the
// front ends' answers all share (see elicitation_delivery.hpp).
// An answer whose delivery has taken the request before the deadline still wins: the
// deadline gives up only when it finds the request untaken.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "tovan/async/async_mutex.hpp"
#include "tovan/async/channel.hpp"
#include "tovan/async/oneshot.hpp"
#include "tovan/async/spawn.hpp"
#include "tovan/base/error.hpp"
#include "tovan/conversation/message.hpp"
#include "tovan/extension_manager/action_required_registration.hpp"

namespace tovan::action_required {

inline constexpr std::size_t kToolCallChannelCapacity = 8;

struct ElicitationAnswer {
  conversation::ElicitationAction action = conversation::ElicitationAction::Cancel;
  conversation::Json user_data;  // only for Accept

  static ElicitationAnswer accept(conversation::Json data) {
    return {conversation::ElicitationAction::Accept, std::move(data)};
  }
  static ElicitationAnswer decline() { return {conversation::ElicitationAction::Decline, {}}; }
  static ElicitationAnswer cancel() { return {conversation::ElicitationAction::Cancel, {}}; }
  friend bool operator==(const ElicitationAnswer&, const ElicitationAnswer&) = default;
};

// Stores a message in a session's conversation; the error is a display text.
using AppendMessage =
    std::function<async::Task<std::expected<void, std::string>>(std::string session_id, conversation::Message message)>;

class ActionRequiredManager final : public extension_manager::ActionRequiredRegistry,
                                    public std::enable_shared_from_this<ActionRequiredManager> {
public:
  static std::shared_ptr<ActionRequiredManager> create() { return std::make_shared<ActionRequiredManager>(); }

  [[nodiscard]] bool has_tool_call_channel(const std::string& session_id, const std::string& tool_call_id) const;
  // A new channel for the call; one registered under the same key is replaced.
  [[nodiscard]] async::Receiver<conversation::Message> open_tool_call_channel(std::string session_id,
                                                                             std::string tool_call_id);
  // A new channel unless the call has one: look-up and insertion are one step, so of two
  // registrations of one pair exactly one gets the channel.
  std::optional<async::Receiver<conversation::Message>> register_tool_call(const std::string& session_id,
                                                                          const std::string& tool_call_id) override;
  void unregister_tool_call(const std::string& session_id, const std::string& tool_call_id) override;

  // Failures: "Tool call request not found for elicitation: {id}", "Tool call
  // action-required stream is full: {id}" / "... stream closed: {id}", "Response channel
  // closed", "Timeout waiting for user response".
  async::Task<std::expected<ElicitationAnswer, std::string>> ask_user(std::string session_id,
                                                                      std::string tool_call_id, std::string message,
                                                                      conversation::Json requested_schema,
                                                                      std::chrono::steady_clock::duration limit);

  // Failures: "Request not found: {id}", "Request {id} belongs to session {own}, not
  // {given}", "Request already completed: {id}", "Response channel closed", or the error
  // of storing the message (the answer then stays deliverable).
  async::Task<std::expected<void, std::string>> deliver_answer(const AppendMessage& append, std::string session_id,
                                                               std::string request_id, ElicitationAnswer answer,
                                                               conversation::Message response);

  [[nodiscard]] std::size_t pending_count() const;

  // The MCP client's view: ask_user with the answer in protocol form.
  async::Task<std::expected<mcp_client::ElicitationAnswer, std::string>> request_and_wait(
      std::string session_id, std::string tool_call_request_id, std::string message, Json schema,
      std::chrono::seconds timeout) override;

private:
  struct PendingAction {
    async::AsyncMutex mutex;
    std::optional<async::OneshotSender<ElicitationAnswer>> sender;
    std::string session_id;
  };
  using Key = std::pair<std::string, std::string>;

  mutable std::mutex pending_mutex_;
  std::map<std::string, std::shared_ptr<PendingAction>, std::less<>> pending_;
  mutable std::mutex channels_mutex_;
  std::map<Key, async::Sender<conversation::Message>> channels_;
};

}  // namespace tovan::action_required
