#pragma once
// The "scheduler" platform extension: one in-process tool source with the tool
// `manage_schedule`, offered only to agents whose extension context carries the
// process's scheduler (a process that runs one: `tovan acp --enable-scheduler`).
//
//   schedule_tool::install_scheduler_extension();   // once, at program start

#include <memory>
#include <optional>
#include <string>

#include <tovan/extension_manager/builtin_extension.hpp>
#include <tovan/extension_manager/platform_registry.hpp>

namespace tovan::scheduler {
class SchedulerTrait;
}

namespace tovan::schedule_tool {

// The tool as listed: name, description, schema and annotations.
[[nodiscard]] mcp::Tool manage_schedule_tool();

class SchedulerClient final : public extension_manager::BuiltinExtension {
public:
  SchedulerClient(std::shared_ptr<scheduler::SchedulerTrait> scheduler,
                  std::shared_ptr<session::SessionManager> sessions);

  ListToolsTask list_tools(std::string session_id, std::optional<std::string> cursor,
                           async::CancellationToken cancel_token) override;
  // Every failure is a result with the error flag set and the text "<code>: <message>".
  CallToolTask call_tool(const mcp_client::ToolCallContext& ctx, std::string name, std::optional<Json> arguments,
                         async::CancellationToken cancel_token) override;

private:
  std::shared_ptr<scheduler::SchedulerTrait> scheduler_;
  std::shared_ptr<session::SessionManager> sessions_;
};

// No client for a context without a scheduler.
[[nodiscard]] extension_manager::PlatformClientFactory scheduler_client_factory();

}  // namespace tovan::schedule_tool
