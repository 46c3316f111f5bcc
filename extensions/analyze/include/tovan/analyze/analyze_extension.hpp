#pragma once
// The code-analysis extension: one tool, `analyze`, that reads a source tree afresh on
// every call and answers with a folder overview, one file's details or the call graph
// around a symbol. It keeps nothing between calls.

#include <memory>
#include <optional>
#include <string>

#include <tovan/extension_manager/builtin_extension.hpp>
#include <tovan/extension_manager/platform_registry.hpp>

namespace tovan::analyze {

inline constexpr std::size_t kOutputLimit = 50000;

class AnalyzeExtension final : public extension_manager::BuiltinExtension {
public:
  AnalyzeExtension();

  ListToolsTask list_tools(std::string session_id, std::optional<std::string> cursor,
                           async::CancellationToken cancel_token) override;
  CallToolTask call_tool(const mcp_client::ToolCallContext& ctx, std::string name, std::optional<Json> arguments,
                         async::CancellationToken cancel_token) override;

  // The whole call without the coroutine: the result's text and error flag.
  [[nodiscard]] static mcp::CallToolResult run(const std::optional<std::filesystem::path>& working_dir,
                                               const std::string& name, const std::optional<Json>& arguments);

private:
};

// The answer for a rendered text: the text, or the size warning when it passes the limit.
[[nodiscard]] mcp::CallToolResult finish_output(std::string text, bool force);

// A fresh extension per start; it needs nothing of the context.
[[nodiscard]] extension_manager::PlatformClientFactory analyze_client_factory();

}  // namespace tovan::analyze
