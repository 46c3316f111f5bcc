/*
 * Sends a tool call to an extension's client and shapes the reply for the session, and merges two
 * notification channels into one stream. tool_call_future makes the call, strips the reserved
 * metadata from the server's result and then, if the host can show apps, reads the tool's UI
 * resource and attaches it under a reserved key. The strip must come before the attach, or it
 * would remove the entry just added. NotificationStream stands apart from this path and keeps its
 * own record of which channels are still open.
 */
#include "tovan/extension_manager/tool_call.hpp"

#include <fmt/format.h>

#include <tovan/async/first_of.hpp>
#include <tovan/extension_manager/log_target.hpp>
#include <tovan/json/value_ops.hpp>
#include <tovan/log/log.hpp>

namespace tovan::extension_manager {

namespace {

// The working folder as the log shows it: None, or Some("path") with \ and " escaped.
std::string debug_path(const std::optional<std::filesystem::path>& dir) {
  if (!dir) return "None";
  std::string escaped;
  for (char c : dir->string()) {
    if (c == '\\' || c == '"') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return fmt::format("Some(\"{}\")", escaped);
}

void log_call(const std::string& tool, const ToolInvocationContext& ctx) {
  TOVAN_LOG_DEBUG(kLogTarget, fmt::format("dispatch_tool_call: calling client.call_tool tool={} session_id={} "
                                       "working_dir={}",
                                       tool, ctx.session_id, debug_path(ctx.working_dir)));
}

mcp::ErrorObject internal_error(std::string message) {
  mcp::ErrorObject e;
  e.code = mcp::error_code::internal_error;
  e.message = std::move(message);
  return e;
}

}  // namespace

// Yields the next item from either channel and nullopt only once both have closed. With both open
// it polls each without waiting, and waits on the pair only when neither had an item.
async::Task<std::optional<ServerNotification>> NotificationStream::next() {
  while (first_open_ || second_open_) {
    // With one channel left there is nothing to take turns with, so it is simply awaited; its end
    // clears its flag and the loop ends.
    if (!second_open_ || !first_open_) {
      auto& rx = first_open_ ? first_ : second_;
      auto item = co_await rx.receive();
      if (item) co_return std::move(*item);
      (first_open_ ? first_open_ : second_open_) = false;
      continue;
    }
    // The turn flips on each poll of both channels, so a busy channel cannot starve the other: if
    // the first was asked first this time, the second is next time.
    const bool second_first = second_first_;
    second_first_ = !second_first_;
    auto& a = second_first ? second_ : first_;
    auto& b = second_first ? first_ : second_;
    bool& a_open = second_first ? second_open_ : first_open_;
    bool& b_open = second_first ? first_open_ : second_open_;
    // No braced lists here: g++ 12 mishandles them in coroutine frames.
    auto ready_a = a.try_receive();
    if (ready_a) co_return std::move(*ready_a);
    if (ready_a.error() == async::ChannelError::closed) a_open = false;
    auto ready_b = b.try_receive();
    if (ready_b) co_return std::move(*ready_b);
    if (ready_b.error() == async::ChannelError::closed) b_open = false;
    // A closed channel must not reach the joint wait below, so the loop starts over and takes the
    // single-channel path.
    if (!a_open || !b_open) continue;
    auto either = co_await async::first_of(a.receive(), b.receive());
    auto& got = either.index() == 0 ? std::get<0>(either) : std::get<1>(either);
    if (got) co_return std::move(*got);
    (either.index() == 0 ? a_open : b_open) = false;
  }
  co_return std::nullopt;
}

void NotificationStream::Closer::close() const {
  if (first_) first_->close();
  if (second_) second_->close();
}

// Takes only the channels still open now; one that has ended stays unset, and close skips it.
NotificationStream::Closer NotificationStream::closer() const {
  Closer closer;
  if (first_open_) closer.first_ = first_;
  if (second_open_) closer.second_ = second_;
  return closer;
}

// Absent optional parts are left out rather than written as null. After fetch_mcp_app_meta exactly
// one of resourceResult and readError is present.
Json McpAppMeta::to_value() const {
  Json v = Json::object();
  v["toolName"] = tool_name;
  v["toolNameIsActual"] = true;
  v["extensionName"] = extension_name;
  v["resourceUri"] = resource_uri;
  if (tool_meta) v["toolMeta"] = *tool_meta;
  if (resource_result) v["resourceResult"] = *resource_result;
  if (read_error) v["readError"] = *read_error;
  return v;
}

// Removes the keys a server may not fill itself, then any object left empty by that.
// {"tovan":{"mcpApp":1}} ends as no metadata at all, while {"tovan":{"mcpApp":1,"x":2}} keeps
// {"tovan":{"x":2}}. Metadata that is not an object is left alone.
void strip_reserved_result_meta(mcp::CallToolResult& result) {
  if (!result.meta || !result.meta->is_object()) return;
  Json& meta = *result.meta;
  json::swap_remove(meta, kToolUpdateMetaKey);
  if (auto it = meta.find("tovan"); it != meta.end() && it->is_object()) {
    json::swap_remove(*it, "mcpApp");
    if (it->empty()) json::swap_remove(meta, "tovan");
  }
  if (meta.empty()) result.meta.reset();
}

// Gives nullopt when the tool has no UI resource. A failed read does not fail the tool call: its
// text is carried in read_error.
async::Task<std::optional<McpAppMeta>> fetch_mcp_app_meta(std::string session_id, ToolRoute route,
                                                          McpClientHandle client, async::CancellationToken token) {
  if (!route.ui_resource_uri) co_return std::nullopt;
  McpAppMeta meta;
  meta.tool_name = route.server_tool_name;
  meta.extension_name = route.owner;
  meta.resource_uri = *route.ui_resource_uri;
  meta.tool_meta = route.tool_meta;
  auto read = co_await client->read_resource(*route.ui_resource_uri, std::move(session_id), std::move(token));
  if (read) {
    meta.resource_result = read->to_value();
  } else {
    meta.read_error = read.error().display();
  }
  co_return std::optional<McpAppMeta>(std::move(meta));
}

// Keeps the result's other metadata keys but replaces the whole reserved entry; metadata that is
// not an object is replaced by a new one.
void attach_mcp_app_meta(mcp::CallToolResult& result, const McpAppMeta& meta) {
  Json out = result.meta && result.meta->is_object() ? *result.meta : Json::object();
  Json entry = Json::object();
  entry["mcpApp"] = meta.to_value();
  out[kToolUpdateMetaKey] = std::move(entry);
  result.meta = std::move(out);
}

async::Task<ToolCallOutcome> tool_call_future(std::string server_tool_name, std::optional<Json> arguments,
                                              ToolInvocationContext context, ToolRoute route,
                                              async::CancellationToken token, bool host_app_support) {
  log_call(server_tool_name, context);
  McpClientHandle client = route.client;
  auto called = co_await client->call_tool(context, server_tool_name, std::move(arguments), token);
  if (!called) {
    // An error the server itself sent passes through with its own code. Any other failure, such as
    // a lost transport, becomes an internal error carrying the displayed text.
    if (const mcp::ErrorObject* server = called.error().error_object();
        server != nullptr && called.error().kind() == mcp::ServiceError::Kind::mcp) {
      co_return std::unexpected(*server);
    }
    co_return std::unexpected(internal_error(called.error().display()));
  }
  mcp::CallToolResult result = std::move(*called);
  strip_reserved_result_meta(result);
  // A result marked as an error gets no app, which also saves the extra read.
  if (host_app_support && result.is_error != true) {
    auto app = co_await fetch_mcp_app_meta(context.session_id, route, client, token);
    if (app) attach_mcp_app_meta(result, *app);
  }
  co_return result;
}

}  // namespace tovan::extension_manager
