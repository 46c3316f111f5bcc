#pragma once
// The five external agents offered as provider kinds (amp-acp, claude-acp, codex-acp,
// copilot-acp, pi-acp): what each starts and how the session's mode maps onto its own.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tovan/extension/extension_config.hpp>

#include "tovan/acp_agent/acp_provider.hpp"
#include "tovan/async/task.hpp"

namespace tovan::acp_agent {

// The session's stdio and streamable-HTTP extensions as ACP McpServer records.
std::vector<Json> extension_configs_to_mcp_servers(const std::vector<extension::ExtensionConfig>& extensions);

// The configured model when the configured provider is `name`, else "current".
std::string configured_model_for(std::string_view name);

// Builds the named agent's provider working in `work_dir`; `ignore_configured_model`
// starts pi-acp and copilot-acp on the agent's own model.
async::Task<Result<provider::ProviderPtr>> create_agent_provider(std::string name,
                                                                    std::vector<extension::ExtensionConfig> extensions,
                                                                    std::filesystem::path work_dir,
                                                                    bool ignore_configured_model);

// Puts the five kinds' constructors into the provider registry.
void install_acp_agent_providers();

}  // namespace tovan::acp_agent
