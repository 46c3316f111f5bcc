#pragma once
// One routed tool call: where it goes, the future that performs it, and the streams the
// caller reads while it runs. Results of MCP-app tools carry, under "_meta" ->
// "__tovan_tool_update_meta" -> "mcpApp", the record a front end needs to show the
// tool's interface.

#include <expected>
#include <optional>
#include <string>

#include <tovan/async/cancellation_token.hpp>
#include <tovan/extension_manager/action_required_registration.hpp>
#include <tovan/extension_manager/mcp_client_trait.hpp>

namespace tovan::extension_manager {

inline constexpr std::string_view kToolUpdateMetaKey = "__tovan_tool_update_meta";
inline constexpr std::size_t call_notification_capacity = 32;

struct ToolRoute {
  std::string owner;             // the owning extension as found
  std::string server_tool_name;  // what the server knows the tool as
  std::optional<Json> tool_meta;
  std::optional<std::string> ui_resource_uri;
  McpClientHandle client;
};

using ToolCallOutcome = std::expected<mcp::CallToolResult, mcp::ErrorObject>;

// Server notifications during a call: one subscription, or that merged with the call's
// own channel (asking the two in turn).
class NotificationStream {
public:
  NotificationStream() = default;
  explicit NotificationStream(NotificationReceiver first) : first_(std::move(first)), first_open_(true) {}
  NotificationStream(NotificationReceiver first, NotificationReceiver second)
      : first_(std::move(first)), second_(std::move(second)), first_open_(true), second_open_(true) {}

  // The next notification, or none once every source has ended.
  async::Task<std::optional<ServerNotification>> next();

  // Ends the sources for whoever holds it, apart from the stream: once closed they take
  // nothing more, and next() still yields what they hold before it reports the end.
  class Closer {
  public:
    void close() const;

  private:
    friend class NotificationStream;
    std::optional<NotificationReceiver> first_;
    std::optional<NotificationReceiver> second_;
  };
  [[nodiscard]] Closer closer() const;

private:
  NotificationReceiver first_;
  NotificationReceiver second_;
  bool first_open_ = false;
  bool second_open_ = false;
  bool second_first_ = false;  // which source is asked first on this poll
};

struct DispatchedToolCall {
  // Inert until awaited; awaited at most once.
  async::Task<ToolCallOutcome> result;
  NotificationStream notifications;
  // The call's questions, when it has a request id and its pair was free.
  std::optional<ActionRequiredRegistration> action_required;
};

// The record a front end reads to show an MCP-app tool's interface.
struct McpAppMeta {
  std::string tool_name;
  std::string extension_name;
  std::string resource_uri;
  std::optional<Json> tool_meta;
  std::optional<Json> resource_result;
  std::optional<std::string> read_error;
  // "toolName", "toolNameIsActual" (true), "extensionName", "resourceUri", then the
  // optional "toolMeta", "resourceResult", "readError".
  [[nodiscard]] Json to_value() const;
};

// Removes what a server itself put under the keys reserved for the hand-over.
void strip_reserved_result_meta(mcp::CallToolResult& result);
// Reads the route's interface resource; none when the route names none.
async::Task<std::optional<McpAppMeta>> fetch_mcp_app_meta(std::string session_id, ToolRoute route,
                                                          McpClientHandle client, async::CancellationToken token);
// Appends the hand-over entry as the last key of the result's "_meta".
void attach_mcp_app_meta(mcp::CallToolResult& result, const McpAppMeta& meta);

// The future of one routed call: the server's error object unchanged, every other client
// failure as -32603 with its display text; reserved keys stripped from a success and the
// app record attached when the host can show it.
async::Task<ToolCallOutcome> tool_call_future(std::string server_tool_name, std::optional<Json> arguments,
                                              ToolInvocationContext context, ToolRoute route,
                                              async::CancellationToken token, bool host_app_support);

}  // namespace tovan::extension_manager
