#pragma once
// The "code_execution" platform extension: instead of every extension's tools the model
// gets a few tools of its own and calls the other tools as TypeScript functions from one
// script. The registered functions are kept in one runtime instance per tool set,
// rebuilt when the set changes; every caller works on its own copy.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <tovan/code_execution/fair_rw_lock.hpp>
#include <tovan/code_mode/runtime_instance.hpp>
#include <tovan/extension_manager/builtin_extension.hpp>
#include <tovan/extension_manager/platform_registry.hpp>
#include <tovan/model_facing/model_facing.hpp>

namespace tovan::code_execution {

using model_facing::ToolDisclosure;

class CodeExecutionClient : public extension_manager::BuiltinExtension {
public:
  // The disclosure mode is read from CODE_MODE_TOOL_DISCLOSURE once, here.
  explicit CodeExecutionClient(extension_manager::PlatformExtensionContext context);
  CodeExecutionClient(extension_manager::PlatformExtensionContext context, ToolDisclosure disclosure);

  ListToolsTask list_tools(std::string session_id, std::optional<std::string> cursor,
                           async::CancellationToken token) override;
  // Never fails at the call level: every failure is one text "Error: ..." with isError.
  CallToolTask call_tool(const mcp_client::ToolCallContext& ctx, std::string name, std::optional<Json> arguments,
                         async::CancellationToken token) override;
  async::Task<std::optional<std::string>> get_moim(std::string session_id) override;

  [[nodiscard]] ToolDisclosure disclosure() const { return disclosure_; }

  // The session's other tools registered as functions: a copy of the cached instance
  // when the tool set is unchanged, else a fresh registration that replaces it.
  async::Task<std::expected<code_mode::RuntimeInstance, std::string>> prepare(std::string session_id);

private:
  async::Task<std::expected<std::string, std::string>> run_tool(mcp_client::ToolCallContext ctx, std::string name,
                                                                std::optional<Json> arguments,
                                                                async::CancellationToken token);
  async::Task<std::expected<std::string, std::string>> execute_typescript(mcp_client::ToolCallContext ctx,
                                                                          std::optional<Json> arguments,
                                                                          async::CancellationToken token);
  async::Task<std::expected<std::string, std::string>> execute_bash(std::optional<Json> arguments,
                                                                    std::string session_id,
                                                                    async::CancellationToken token);

  extension_manager::PlatformExtensionContext context_;
  ToolDisclosure disclosure_;
  FairRwLock cache_lock_;
  // Under cache_lock_.
  std::optional<std::pair<code_mode::RuntimeInstance, std::uint64_t>> cache_;
};

// The factory the platform registry calls for every agent's extension manager.
[[nodiscard]] extension_manager::PlatformClientFactory code_execution_client_factory();

// TOVAN_DEFAULT_EXTENSION_TIMEOUT in whole seconds, read anew; 300 when absent or not a
// non-negative integer.
[[nodiscard]] std::uint64_t extension_timeout_seconds();

}  // namespace tovan::code_execution
