#include "tovan/acp_agent/agent_definitions.hpp"

#include <array>

#include <tovan/config/config.hpp>
#include <tovan/config/providers.hpp>
#include <tovan/config/tovan_mode.hpp>
#include <tovan/provider_registry/builtin_constructors.hpp>
#include <tovan/search_paths/search_paths.hpp>

#include "tovan/async/task.hpp"
#include "tovan/base/try.hpp"

namespace tovan::acp_agent {
namespace {

using extension::StdioExtension;
using extension::StreamableHttpExtension;
using Mapping = std::map<TovanMode, std::vector<std::string>>;

constexpr std::string_view kCopilotAgentMode = "https://agentclientprotocol.com/protocol/session-modes#agent";
constexpr std::string_view kCopilotPlanMode = "https://agentclientprotocol.com/protocol/session-modes#plan";

struct Definition {
  std::string_view name;
  std::string_view program;
  std::vector<std::string> args;
  std::vector<std::string> env_remove;
  bool strict_mode = false;
  bool configured_model = false;  // applies the configured model at start
  bool initial_mode = false;      // selects the mode's agent mode at start
  bool model_option = true;
  Mapping mapping;
};

Mapping mapping(std::string auto_mode, std::string approve, std::string smart, std::string chat) {
  return Mapping{{TovanMode::Auto, {std::move(auto_mode)}},
                 {TovanMode::Approve, {std::move(approve)}},
                 {TovanMode::SmartApprove, {std::move(smart)}},
                 {TovanMode::Chat, {std::move(chat)}}};
}

const Definition* definition(std::string_view name) {
  static const std::array<Definition, 5> all = {
      Definition{"pi-acp", "pi-acp", {}, {}, false, true, false, true, {}},
      Definition{"copilot-acp", "copilot", {"--acp"}, {}, false, true, true, true,
                 mapping(std::string(kCopilotAgentMode), std::string(kCopilotAgentMode), std::string(kCopilotAgentMode),
                         std::string(kCopilotPlanMode))},
      Definition{"codex-acp", "codex-acp", {}, {}, true, false, false, true,
                 mapping("agent-full-access", "read-only", "agent", "read-only")},
      Definition{"claude-acp", "claude-agent-acp", {}, {"CLAUDECODE"}, false, false, true, true,
                 mapping("bypassPermissions", "default", "acceptEdits", "plan")},
      Definition{"amp-acp", "amp-acp", {}, {}, false, false, true, false,
                 mapping("bypass", "default", "default", "default")},
  };
  for (const auto& d : all) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

std::filesystem::path current_folder() {
  std::error_code ec;
  auto here = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path(".") : here;
}

}  // namespace

std::vector<Json> extension_configs_to_mcp_servers(const std::vector<extension::ExtensionConfig>& extensions) {
  std::vector<Json> out;
  for (const auto& ext : extensions) {
    if (const auto* stdio = ext.as<StdioExtension>()) {
      Json env = Json::array();
      for (const auto& [name, value] : stdio->envs) env.push_back(Json{{"name", name}, {"value", value}});
      out.push_back(Json{{"name", stdio->name}, {"command", stdio->cmd}, {"args", stdio->args}, {"env", std::move(env)}});
    } else if (const auto* http = ext.as<StreamableHttpExtension>()) {
      Json headers = Json::array();
      for (const auto& [name, value] : http->headers) headers.push_back(Json{{"name", name}, {"value", value}});
      out.push_back(Json{{"type", "http"}, {"name", http->name}, {"url", http->uri}, {"headers", std::move(headers)}});
    }
  }
  return out;
}

std::string configured_model_for(std::string_view name) {
  const auto& config = config::Config::global();
  auto provider = config::providers::active_provider_name(config);
  if (!provider || *provider != name) return "current";
  auto model = config::providers::active_model_name(config);
  return model ? *model : "current";
}

async::Task<Result<provider::ProviderPtr>> create_agent_provider(std::string name,
                                                                    std::vector<extension::ExtensionConfig> extensions,
                                                                    std::filesystem::path work_dir,
                                                                    bool ignore_configured_model) {
  const Definition* d = definition(name);
  if (!d) co_return fail("unknown ACP agent '" + name + "'");
  TOVAN_CO_TRY(auto program, search_paths::SearchPaths::builder().with_npm().resolve(d->program));

  TovanMode mode = TovanMode::Auto;
  const auto& settings = config::Config::global();
  auto read = d->strict_mode ? config::read_tovan_mode_strictly(settings) : config::get_tovan_mode(settings);
  if (read) {
    mode = *read;
  } else if (d->strict_mode && read.error().kind() != config::ConfigError::Kind::NotFound) {
    co_return fail(read.error().message());
  }

  AcpProviderConfig config;
  config.command = program;
  config.args = d->args;
  config.env_remove = d->env_remove;
  config.work_dir = std::move(work_dir);
  config.mcp_servers = extension_configs_to_mcp_servers(extensions);
  config.mode_mapping = d->mapping;
  if (d->initial_mode) {
    auto it = d->mapping.find(mode);
    if (it != d->mapping.end() && !it->second.empty()) config.initial_mode_id = it->second.front();
  }
  if (d->configured_model) {
    std::string model = ignore_configured_model ? "current" : configured_model_for(name);
    if (model != "current") config.initial_options.emplace_back("model", std::move(model));
  }
  if (d->model_option) config.model_option_id = "model";
  co_return co_await connect(std::move(name), std::move(config), mode);
}

void install_acp_agent_providers() {
  for (std::string_view name : {"amp-acp", "claude-acp", "codex-acp", "copilot-acp", "pi-acp"}) {
    provider_registry::install_builtin_constructor(
        std::string(name),
        std::make_shared<const provider_registry::ProviderConstructor>(
            [name](provider_registry::ExtensionList extensions, std::optional<provider_registry::WorkingFolderContext> folder,
                   std::optional<provider_registry::ProviderTlsSettings>, bool ignore_configured_model)
                -> async::Task<Result<provider::ProviderPtr>> {
              // A default construction works where the program runs, whatever folder was given.
              std::filesystem::path work_dir =
                  !ignore_configured_model && folder ? std::filesystem::path(folder->folder) : current_folder();
              co_return co_await create_agent_provider(std::string(name), std::move(extensions), std::move(work_dir),
                                                       ignore_configured_model);
            }));
  }
}

}  // namespace tovan::acp_agent
