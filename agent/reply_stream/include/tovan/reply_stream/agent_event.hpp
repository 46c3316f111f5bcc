#pragma once
// One item of a reply stream. Every front end (terminal, headless run, ACP server)
// consumes the same stream of these; an error item is always the last one.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tovan/async/event_stream.hpp>
#include <tovan/conversation/message.hpp>
#include <tovan/mcp/json_rpc.hpp>
#include <tovan/provider/usage.hpp>

namespace tovan::reply_stream {

using tovan::conversation::Message;

struct MessageEvent {
  Message message;
  // Set when the message tells that what the user asked could not be done (a command that
  // failed): the failure's text. A run without a terminal ends in failure on it; the
  // message is shown like any other.
  std::optional<std::string> failure = {};
};

// Timing and token figures of the reply so far, after each provider answer with usage.
struct TurnStats {
  provider::ProviderUsage usage;        // the answer's record, its cost filled in when known
  tovan::conversation::Usage accumulated;      // all answers of this reply
  std::uint32_t turns_taken = 0;
  std::chrono::milliseconds elapsed{0};  // since the reply started
};

// The usage attached to a stored assistant message, once per turn that had usage.
struct SessionMetrics {
  std::string session_id;
  std::optional<std::string> message_id;
  tovan::conversation::MessageUsage usage;
};

// A server notification that arrived while a tool call ran (or a platform event in a
// tool result), keyed by the tool request it belongs to.
struct McpNotification {
  std::string request_id;
  mcp::Notification notification;
};

struct HistoryReplaced {
  std::vector<Message> messages;
};

// The report of one model call of a state-machine step, priced, as it was stored in the
// session's usage ledger. (A state-machine step's message usage is sent as
// SessionMetrics and its conversation replacement as HistoryReplaced.)
struct ModelCallUsageEvent {
  provider::ProviderUsage usage;
};

using AgentEvent =
    std::variant<MessageEvent, TurnStats, SessionMetrics, McpNotification, HistoryReplaced, ModelCallUsageEvent>;

using ReplyStream = async::EventStream<AgentEvent>;
using ReplySink = async::EventSink<AgentEvent>;

// The message of a Message event, or null.
inline const Message* message_of(const AgentEvent& event) {
  const auto* m = std::get_if<MessageEvent>(&event);
  return m ? &m->message : nullptr;
}

}  // namespace tovan::reply_stream
