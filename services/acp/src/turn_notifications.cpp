/*
 * Builds the notifications that keep the client informed during a turn: tool progress, token
 * usage, status messages and new session names. Each function shapes an update object and sends it
 * through send_session_update or send_tovan_update, which wrap it alike but use different method
 * names. Updates of the second kind go out just to clients with custom notifications; for others
 * the call returns success without sending. Events with no form for the client are dropped the
 * same way, so an error from these functions means that a send failed.
 */
#include "tovan/acp/turn_notifications.hpp"

#include <tovan/acp/log_target.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/acp_protocol/prompt_records.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/base/time.hpp>
#include <tovan/developer/shell_output.hpp>
#include <tovan/log/log.hpp>
#include <tovan/action_required/action_required_manager.hpp>

namespace tovan::acp::server {

namespace {

constexpr std::string_view shell_output_method = "tovan/developer_shell_output";

// Checks a shell output payload and rebuilds it as an object with sequence, chunks and truncated.
// One bad chunk rejects the whole payload, so the client does not see output with a piece silently
// missing.
std::optional<Json> decode_shell_output(const Json& params) {
  // The record form, or the three values in order as an array.
  const Json* chunks = nullptr;
  const Json* sequence = nullptr;
  const Json* truncated = nullptr;
  // Both input forms end up in the same three pointers, so the checks below are written once. They
  // point into params, which outlives them here.
  if (params.is_object()) {
    auto c = params.find("chunks");
    auto s = params.find("sequence");
    auto t = params.find("truncated");
    if (c == params.end() || s == params.end() || t == params.end()) return std::nullopt;
    chunks = &*c;
    sequence = &*s;
    truncated = &*t;
  } else if (params.is_array() && params.size() == 3) {
    chunks = &params[0];
    sequence = &params[1];
    truncated = &params[2];
  } else {
    return std::nullopt;
  }
  // The sequence must be stored as an unsigned integer, so a negative or fractional one is
  // refused.
  if (!chunks->is_array() || !sequence->is_number_unsigned() || !truncated->is_boolean()) return std::nullopt;
  Json out_chunks = Json::array();
  for (const auto& chunk : *chunks) {
    if (!chunk.is_object()) return std::nullopt;
    auto stream = chunk.find("stream");
    auto output = chunk.find("output");
    if (stream == chunk.end() || output == chunk.end() || !output->is_string()) return std::nullopt;
    // A stream of another name drops the whole notification; the one-key form goes on as its name.
    auto read = developer::read_output_stream(*stream);
    if (!read) return std::nullopt;
    Json c = Json::object();
    c["stream"] = developer::output_stream_name(*read);
    c["output"] = *output;
    out_chunks.push_back(std::move(c));
  }
  // The result holds just the known fields, so extra keys in the input are not passed on, and the
  // array form also leaves here as an object.
  Json out = Json::object();
  out["sequence"] = *sequence;
  out["chunks"] = std::move(out_chunks);
  out["truncated"] = *truncated;
  return out;
}

bool is_protocol_notification(std::string_view method) { return method.starts_with("notifications/"); }

Json kind_and_params(std::string_view type, Json params) {
  Json out = Json::object();
  out["type"] = type;
  out["params"] = std::move(params);
  return out;
}

}  // namespace

// Wraps the update with its session id and sends it as the standard session update. The returned
// error is that of the send, and callers for whom the update is optional discard it.
async::Task<std::expected<void, acp_protocol::Error>> send_session_update(const acp_protocol::ConnectionHandle& connection,
                                                            std::string session_id, Json update) {
  Json params = acp_protocol::SessionUpdate{std::move(session_id), std::move(update)}.to_value();
  co_return co_await connection.notify(std::string(acp_protocol::method::session_update), std::move(params));
}

// Same envelope as send_session_update under the tovan method name, for update kinds outside the
// standard protocol. This function does not check whether the client wants them; its callers here
// do.
async::Task<std::expected<void, acp_protocol::Error>> send_tovan_update(const acp_protocol::ConnectionHandle& connection, std::string session_id,
                                                          Json update) {
  Json params = acp_protocol::SessionUpdate{std::move(session_id), std::move(update)}.to_value();
  co_return co_await connection.notify(std::string(acp_protocol::method::tovan_session_update), std::move(params));
}

async::Task<std::expected<void, acp_protocol::Error>> send_status_notice(const acp_protocol::ConnectionHandle& connection,
                                                           bool custom_notifications, std::string session_id,
                                                           std::string message) {
  if (!custom_notifications) co_return std::expected<void, acp_protocol::Error>{};
  Json update = Json::object();
  update["sessionUpdate"] = "status_message";
  update["status"] = Json{{"type", "progress"}, {"message", std::move(message)}};
  co_return co_await send_tovan_update(connection, std::move(session_id), std::move(update));
}

// Gives nullopt both for another method and for a payload that fails the checks, so a caller
// cannot tell the two apart.
std::optional<Json> parse_shell_output_notification(const mcp::Notification& notification) {
  if (notification.method != shell_output_method || !notification.params) return std::nullopt;
  return decode_shell_output(*notification.params);
}

// Sorts a notification into the kinds the client knows, or nullopt for one to drop. The order
// matters: the two accepted notifications/ methods are matched before the prefix test discards the
// rest, so notifications/progress passes and notifications/cancelled does not. Missing params
// become JSON null, except for shell output, which needs them.
std::optional<Json> tool_notification(const mcp::Notification& n) {
  if (n.method == "notifications/progress") return kind_and_params("progress", n.params.value_or(Json()));
  if (n.method == "notifications/message") return kind_and_params("message", n.params.value_or(Json()));
  if (is_protocol_notification(n.method)) return std::nullopt;
  // Malformed shell output falls through to the last return and is dropped, since its method
  // matches nothing further down.
  if (auto live = parse_shell_output_notification(n)) return kind_and_params("live_output", std::move(*live));
  if (n.method == "platform_event") return kind_and_params("platform_event", n.params.value_or(Json()));
  return std::nullopt;
}

async::Task<std::expected<void, acp_protocol::Error>> forward_mcp_notification(const acp_protocol::ConnectionHandle& connection,
                                                                 std::string session_id,
                                                                 const reply_stream::McpNotification& event) {
  auto notification = tool_notification(event.notification);
  if (!notification) co_return std::expected<void, acp_protocol::Error>{};
  Json update = Json::object();
  update["sessionUpdate"] = "tool_call_update";
  // Ties the notification to the tool call that caused it, so the client can show it there. The
  // status stays in_progress because a notification does not finish the call.
  update["toolCallId"] = event.request_id;
  update["status"] = "in_progress";
  update["_meta"] = Json{{"toolNotification", std::move(*notification)}};
  co_return co_await send_session_update(connection, std::move(session_id), std::move(update));
}

Json message_usage_value(const conversation::MessageUsage& usage) {
  // A figure the provider did not report is left out rather than written as null.
  Json out = Json::object();
  // Tests whether a value is present, not whether it is zero: a reported 0 is written, and an
  // absent figure leaves no key.
  auto put = [&out](const char* key, const auto& v) {
    if (v) out[key] = *v;
  };
  put("inputTokens", usage.input_tokens);
  put("outputTokens", usage.output_tokens);
  put("totalTokens", usage.total_tokens);
  put("cacheReadTokens", usage.cache_read_tokens);
  put("cacheWriteTokens", usage.cache_write_tokens);
  put("cost", usage.cost);
  if (usage.cost_source) {
    out["costSource"] =
        *usage.cost_source == conversation::CostSource::ProviderReported ? "provider_reported" : "estimated";
  }
  put("elapsedMs", usage.elapsed_ms);
  put("timeToFirstTokenMs", usage.time_to_first_token_ms);
  // Written in every case, unlike the figures above, so false is told apart from not reported.
  out["isCompaction"] = usage.is_compaction;
  return out;
}

async::Task<std::expected<void, acp_protocol::Error>> forward_message_usage(const acp_protocol::ConnectionHandle& connection,
                                                              std::string session_id, bool custom_notifications,
                                                              const reply_stream::SessionMetrics& event) {
  if (!custom_notifications) co_return std::expected<void, acp_protocol::Error>{};
  Json update = Json::object();
  update["sessionUpdate"] = "message_usage";
  // Without a message id the usage is still sent, and the key is simply left out.
  if (event.message_id) update["messageId"] = *event.message_id;
  update["usage"] = message_usage_value(event.usage);
  co_return co_await send_tovan_update(connection, std::move(session_id), std::move(update));
}

async::Task<std::expected<void, acp_protocol::Error>> forward_system_notification(
    const acp_protocol::ConnectionHandle& connection, bool custom_notifications, std::string session_id,
    const conversation::SystemNotificationContent& item) {
  using conversation::SystemNotificationType;
  if (!custom_notifications) co_return std::expected<void, acp_protocol::Error>{};
  std::string_view type;
  // Thinking and progress messages share one type for the client, and inline ones become a notice.
  // Exhausted credits return success with nothing sent. The switch has no default, so a new
  // notification type needs its own case here, or it would go out with an empty type.
  switch (item.notification_type) {
    case SystemNotificationType::ThinkingMessage:
    case SystemNotificationType::ProgressMessage: type = "progress"; break;
    case SystemNotificationType::InlineMessage: type = "notice"; break;
    case SystemNotificationType::CreditsExhausted: co_return std::expected<void, acp_protocol::Error>{};
  }
  Json update = Json::object();
  update["sessionUpdate"] = "status_message";
  update["status"] = Json{{"type", type}, {"message", item.msg}};
  co_return co_await send_tovan_update(connection, std::move(session_id), std::move(update));
}

namespace {

// Passes on session names one at a time, in the order they are received. Each item carries its own
// session id, so one forwarder serves all sessions on the connection.
async::Task<void> forward_session_names(async::Receiver<session::SessionNameUpdate> names,
                                        acp_protocol::ConnectionHandle connection) {
  while (true) {
    auto item = co_await names.receive();
    // An empty receive means that no more names will come, and this is the one way out of the
    // loop.
    if (!item) co_return;
    Json update = Json::object();
    update["sessionUpdate"] = "session_info_update";
    update["title"] = item->name;
    update["updatedAt"] = format_rfc3339(item->updated_at);
    Json meta = Json::object();
    meta["messageCount"] = item->message_count;
    meta["userSetName"] = item->user_set_name;
    update["_meta"] = std::move(meta);
    auto sent = co_await send_session_update(connection, item->session_id, std::move(update));
    // A failed send is logged and the loop goes on, so one lost name does not stop the later ones.
    if (!sent) {
      log::warn(kLogTarget, "Failed to send generated session name update",
                {{"session_id", item->session_id}, {"error", sent.error().display()}});
    }
  }
}

}  // namespace

// Starts the forwarder on the connection and returns the sending end of its channel. The task owns
// the receiving end and its own copy of the connection handle, so neither depends on the caller's
// variables. The channel is unbounded, so whoever reports a name does not wait for the client to
// take it.
session_naming_task::SessionNameEvents spawn_session_name_forwarder(const acp_protocol::ConnectionHandle& connection) {
  auto [tx, rx] = async::make_unbounded_channel<session::SessionNameUpdate>();
  (void)connection.spawn(forward_session_names(std::move(rx), connection), "acp session names");
  return std::move(tx);
}

}  // namespace tovan::acp::server
