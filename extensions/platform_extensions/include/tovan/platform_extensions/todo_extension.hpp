#pragma once
// The todo extension: one tool, todo_write, that replaces the session's todo text, kept
// in the session's extension data under "todo.v0"; get_moim hands it back every turn.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tovan/extension_manager/builtin_extension.hpp>
#include <tovan/extension_manager/platform_registry.hpp>

namespace tovan::platform_extensions {

class TodoExtension final : public extension_manager::BuiltinExtension {
public:
  explicit TodoExtension(std::shared_ptr<session::SessionManager> sessions);

  ListToolsTask list_tools(std::string session_id, std::optional<std::string> cursor,
                           async::CancellationToken cancel_token) override;
  CallToolTask call_tool(const mcp_client::ToolCallContext& ctx, std::string name, std::optional<Json> arguments,
                         async::CancellationToken cancel_token) override;
  async::Task<std::optional<std::string>> get_moim(std::string session_id) override;

private:
  std::shared_ptr<session::SessionManager> sessions_;
};

// TOVAN_TODO_MAX_CHARS as a limit: digits with at most one leading "+", else 50000;
// 0 means no limit.
[[nodiscard]] std::uint64_t todo_limit_from(std::optional<std::string_view> value);
// Unicode scalar values of UTF-8 text.
[[nodiscard]] std::uint64_t character_count(std::string_view text);

[[nodiscard]] extension_manager::PlatformClientFactory todo_client_factory();

}  // namespace tovan::platform_extensions
