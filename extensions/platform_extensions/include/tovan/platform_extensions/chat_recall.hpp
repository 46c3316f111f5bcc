#pragma once
// Chat recall: one tool, chatrecall, that searches earlier sessions' messages by keywords
// (search mode) or shows the first and last messages of one session (load mode).

#include <memory>
#include <optional>
#include <string>

#include <tovan/extension_manager/builtin_extension.hpp>
#include <tovan/extension_manager/platform_registry.hpp>

namespace tovan::platform_extensions {

class ChatRecallExtension final : public extension_manager::BuiltinExtension {
public:
  // `owner` is the session the extension serves, when known: an ACP session searches
  // only ACP sessions.
  ChatRecallExtension(std::shared_ptr<session::SessionManager> sessions,
                      std::shared_ptr<const session_record::Session> owner);

  ListToolsTask list_tools(std::string session_id, std::optional<std::string> cursor,
                           async::CancellationToken cancel_token) override;
  CallToolTask call_tool(const mcp_client::ToolCallContext& ctx, std::string name, std::optional<Json> arguments,
                         async::CancellationToken cancel_token) override;

private:
  std::shared_ptr<session::SessionManager> sessions_;
  std::shared_ptr<const session_record::Session> owner_;
};

// The search limit from the tool's "limit" value: 10 unless a signed 64-bit integer,
// then taken as unsigned and capped at 50.
[[nodiscard]] std::uint64_t recall_limit(const Json* limit);

[[nodiscard]] extension_manager::PlatformClientFactory chat_recall_client_factory();

}  // namespace tovan::platform_extensions
