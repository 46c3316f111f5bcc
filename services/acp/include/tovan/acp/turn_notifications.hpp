#pragma once
// What a running turn sends besides its message chunks and tool calls: the
// "session/update" notification itself, the program's own
// "_tovan/unstable/session/update" (only to clients that declared customNotifications),
// tool notifications as in-progress tool-call updates, per-message usage, status lines,
// elicitations, and the generated session names.

#include <optional>
#include <string>

#include <tovan/acp_protocol/connection.hpp>
#include <tovan/session_naming_task/session_naming_task.hpp>
#include <tovan/reply_stream/agent_event.hpp>

namespace tovan::agent {
class Agent;
}

namespace tovan::acp::server {

class AcpServerAgent;

// "session/update" {"sessionId", "update"}.
async::Task<std::expected<void, acp_protocol::Error>> send_session_update(const acp_protocol::ConnectionHandle& connection,
                                                            std::string session_id, Json update);
// "_tovan/unstable/session/update" {"sessionId", "update"}; the caller checks the
// client's capability.
async::Task<std::expected<void, acp_protocol::Error>> send_tovan_update(const acp_protocol::ConnectionHandle& connection, std::string session_id,
                                                          Json update);

// A progress status line, when `custom_notifications` is true; nothing otherwise.
async::Task<std::expected<void, acp_protocol::Error>> send_status_notice(const acp_protocol::ConnectionHandle& connection,
                                                           bool custom_notifications, std::string session_id,
                                                           std::string message);

// The "_meta"."tovan"."toolNotification" object of an MCP notification sent by a running
// tool: progress, log messages, live shell output and platform events; nothing for any
// other kind.
[[nodiscard]] std::optional<Json> tool_notification(const mcp::Notification& notification);
// Live shell output of the developer's shell tool, re-encoded; nothing when the method
// is another or the params do not decode.
[[nodiscard]] std::optional<Json> parse_shell_output_notification(const mcp::Notification& notification);

async::Task<std::expected<void, acp_protocol::Error>> forward_mcp_notification(const acp_protocol::ConnectionHandle& connection,
                                                                 std::string session_id,
                                                                 const reply_stream::McpNotification& event);
async::Task<std::expected<void, acp_protocol::Error>> forward_message_usage(const acp_protocol::ConnectionHandle& connection,
                                                              std::string session_id, bool custom_notifications,
                                                              const reply_stream::SessionMetrics& event);
async::Task<std::expected<void, acp_protocol::Error>> forward_system_notification(
    const acp_protocol::ConnectionHandle& connection, bool custom_notifications, std::string session_id,
    const conversation::SystemNotificationContent& item);


// The message_usage record of one message.
[[nodiscard]] Json message_usage_value(const conversation::MessageUsage& usage);

// A channel whose generated names go to the client as "session_info_update" with the
// title, the update time and {"messageCount", "userSetName"} as "_meta"; the forwarding
// task runs on the connection until every sender is gone.
[[nodiscard]] session_naming_task::SessionNameEvents spawn_session_name_forwarder(const acp_protocol::ConnectionHandle& connection);

}  // namespace tovan::acp::server
