/*
 * Pumps an agent's reply stream to the client until the stream ends, the token is cancelled or a
 * step fails. Usage and MCP notifications are passed on directly, while a message is handled one
 * content item at a time. Tool requests are remembered by id for their later responses and
 * gathered into batches, which are handed over for a summary once the chain is finished.
 */
#include "tovan/acp/reply_forwarding.hpp"

#include <tovan/async/first_of.hpp>

#include <unordered_map>

#include <tovan/acp/elicitation_bridge.hpp>
#include <tovan/acp_protocol/message_payloads.hpp>
#include <tovan/acp/permission_request.hpp>
#include <tovan/acp/tool_call_batches.hpp>
#include <tovan/acp/tool_call_enrichment.hpp>
#include <tovan/acp_protocol/tool_call_payloads.hpp>
#include <tovan/acp/turn_notifications.hpp>
#include <tovan/log/log.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp::server {

namespace {

using conversation::Message;
using conversation::MessageContent;
using conversation::Role;

using Sent = std::expected<void, acp_protocol::Error>;

bool flag(const async::SetOnce<bool>& cell) {
  // A cell that was not set reads as false.
  const bool* v = cell.get();
  return v && *v;
}

// A finished chain of at least two tool calls is summarised for clients that asked for
// labels.
void hand_over_finished_batch(AcpServerAgent& server, std::optional<ToolCallBatches::Requests> batch,
                              const std::shared_ptr<agent::Agent>& agent, const std::string& session_id,
                              const acp_protocol::ConnectionHandle& connection) {
  if (!batch) return;
  spawn_tool_chain_summary(server, std::move(*batch), agent, session_id, connection);
}

async::Task<bool> session_known(AcpServerAgent& server, const std::string& session_id) {
  co_return server.sessions->contains(session_id);
}

}  // namespace

async::Task<std::expected<TurnEnd, acp_protocol::Error>> forward_reply_stream(AcpServerAgent& server, acp_protocol::ConnectionHandle connection,
                                                                std::string session_id,
                                                                std::shared_ptr<agent::Agent> agent,
                                                                async::CancellationSource token,
                                                                reply_stream::ReplyStream stream) {
  // Kept for the whole turn, since a response can come in a later message than its request.
  std::unordered_map<std::string, conversation::ToolRequest> tool_requests;
  ToolCallBatches batches;
  const PermissionContext permission_context{session_id, agent, token};
  // Read once, so one turn treats the client the same way throughout.
  const bool custom = flag(server.client_custom_notifications);
  const bool labels = flag(server.client_tool_call_label_enrichment);
  TurnEnd end;

  while (true) {
    // A cancel ends the turn at once, also while the provider has not answered yet.
    auto pulled = co_await async::until_cancelled(token.token(), stream.next());
    // Three layers are peeled off: no pull means cancelled, an empty item means the stream is
    // done, and an item holding an error ends the turn with that error.
    if (!pulled) {
      end.cancelled = true;
      break;
    }
    auto item = std::move(*pulled);
    if (!item) break;
    // A cancel that came while the item was on its way still wins, and the item is dropped.
    if (token.is_cancelled()) {
      end.cancelled = true;
      break;
    }
    if (!*item) {
      co_return std::unexpected(acp_protocol::internal_error(Json("Error in agent response stream: " + item->error().message())));
    }
    reply_stream::AgentEvent& event = **item;
    if (auto* usage = std::get_if<reply_stream::SessionMetrics>(&event)) {
      TOVAN_CO_TRY_VOID(co_await forward_message_usage(connection, session_id, custom, *usage));
      continue;
    }
    if (auto* notification = std::get_if<reply_stream::McpNotification>(&event)) {
      TOVAN_CO_TRY_VOID(co_await forward_mcp_notification(connection, session_id, *notification));
      continue;
    }
    auto* message_event = std::get_if<reply_stream::MessageEvent>(&event);
    if (!message_event) continue;
    Message& message = message_event->message;
    if (message.role == Role::Assistant) {
      // Each assistant message overwrites this, so the last decides: a limit hit only in the first
      // of two messages still ends as end_turn.
      end.stop_reason = message.metadata.output_token_limit_reached ? "max_tokens" : "end_turn";
    }
    // Asked for each message, because the session can be closed while the reply runs.
    if (!co_await session_known(server, session_id)) {
      co_return std::unexpected(acp_protocol::invalid_params(Json("Session not found: " + session_id)));
    }
    // This can change the message, so it runs before the content is walked.
    acp_protocol::apply_output_limit_fallback(message);

    for (const MessageContent& content : message.content) {
      if (auto error = acp_protocol::turn_error_from_content(content)) co_return std::unexpected(std::move(*error));
      Sent sent;
      if (auto chunk = acp_protocol::chunk_item(content, message)) {
        sent = co_await send_session_update(connection, session_id, acp_protocol::content_chunk_with_meta(*chunk, message));
        // Ordinary content ends the open chain of tool calls; an error item leaves the batch open.
        if (!std::holds_alternative<conversation::ErrorContent>(content)) {
          hand_over_finished_batch(server, batches.close_open_batch(), agent, session_id, connection);
        }
      } else if (const auto* request = std::get_if<conversation::ToolRequest>(&content)) {
        tool_requests.insert_or_assign(request->id, *request);
        sent = co_await send_session_update(connection, session_id, acp_protocol::build_tool_call(*request, message, labels));
        // The title follows only a call that was sent, so it cannot arrive for a call the client
        // does not know.
        if (sent && labels && request->tool_call) {
          spawn_tool_call_title(agent, connection, server.session_manager, session_id, *request);
        }
        batches.add_request(*request);
      } else if (const auto* response = std::get_if<conversation::ToolResponse>(&content)) {
        auto known = tool_requests.find(response->id);
        // No matching request in this turn gives null, and the update is then built from the
        // response alone.
        const conversation::ToolRequest* matching = known == tool_requests.end() ? nullptr : &known->second;
        sent = co_await send_session_update(connection, session_id, acp_protocol::build_tool_call_update(*response, matching, false));
        hand_over_finished_batch(server, batches.mark_answered(response->id), agent, session_id, connection);
      } else if (const auto* action = std::get_if<conversation::ActionRequired>(&content)) {
        if (const auto* confirmation = std::get_if<conversation::ToolConfirmation>(&action->data)) {
          // Not awaited, unlike the elicitation below: the loop is not suspended here, and the
          // context carries the session, agent and token along.
          sent = request_tool_permission(connection, *confirmation, permission_context);
        } else if (const auto* elicitation = std::get_if<conversation::Elicitation>(&action->data)) {
          Json meta = Json::object();
          // A question is never a steering message, whatever its carrier says.
          acp_protocol::insert_message_meta(meta, message, false);
          sent = co_await handle_elicitation(server, agent, connection, session_id, *elicitation, std::move(meta));
        }
      } else if (const auto* notice = std::get_if<conversation::SystemNotificationContent>(&content)) {
        sent = co_await forward_system_notification(connection, custom, session_id, *notice);
      }
      // One check serves every branch; an item that no branch takes leaves sent at its default,
      // which is success.
      TOVAN_CO_TRY_VOID(sent);
    }
  }
  if (token.is_cancelled()) end.cancelled = true;
  // Tool calls with no content after them can leave a batch open at the end of the stream; a
  // cancelled turn gets no summary for it.
  if (!end.cancelled) hand_over_finished_batch(server, batches.close_open_batch(), agent, session_id, connection);
  co_return end;
}

}  // namespace tovan::acp::server
