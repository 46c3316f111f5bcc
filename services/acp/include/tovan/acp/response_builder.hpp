#pragma once
// What a client is told it may change in a session: the approval modes and the four
// configuration options (provider, mode, model, thinking effort), as ACP records.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tovan/acp_protocol/errors.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/provider/model_config.hpp>
#include <tovan/provider/provider.hpp>

namespace tovan::session_record {
struct Session;
}  // namespace tovan::session_record
namespace tovan::provider_registry::inventory {
struct InventoryModel;
class ProviderInventory;
}  // namespace tovan::provider_registry::inventory
namespace tovan::agent {
class Agent;
}

namespace tovan::acp::response_builder {

struct ModelChoices {
  std::string current;
  std::vector<std::pair<std::string, std::string>> choices;  // (model id, display name)
};

struct ProviderChoice {
  std::string name;
  std::string display_name;
};

// What the provider says of thinking effort. `Native`: the program's own five levels.
struct EffortOption {
  std::string option_id;
  std::vector<std::pair<std::string, std::string>> values;  // (value id, label)
  std::optional<std::string> current;
};
struct ThinkingEffortSource {
  enum class Kind { Native, NoAgentOption, AgentOption };
  Kind kind = Kind::Native;
  EffortOption option;  // AgentOption only
};

// {"availableModes": [...], "currentModeId": "<mode>"}
[[nodiscard]] Json build_mode_state(provider::TovanMode mode);
[[nodiscard]] ModelChoices build_model_choices(std::string current,
                                               const std::vector<provider_registry::inventory::InventoryModel>& models);
// The registered providers by name behind the default "tovan" entry; an unregistered
// current provider is listed by its name.
async::Task<std::vector<ProviderChoice>> build_provider_choices(std::optional<std::string> current);
// The four options: provider, mode, model, thinking_effort.
[[nodiscard]] Json build_config_options(const Json& mode_state, const ModelChoices& models,
                                         const provider::ModelConfig& config, const std::string& provider_name,
                                         const std::vector<ProviderChoice>& providers,
                                         const ThinkingEffortSource& effort);
// From the provider's session state; an agent without a provider is `Native`.
[[nodiscard]] ThinkingEffortSource thinking_effort_source(const agent::Agent& agent);

struct SessionConfig {
  Json modes;
  // None when the session has no provider, model settings or inventory entry. The models
  // reach the client only as the choices of the model option.
  std::optional<Json> config_options;
};
async::Task<SessionConfig> build_session_config(const provider_registry::inventory::ProviderInventory& inventory,
                                                const session_record::Session& session, ThinkingEffortSource effort);

}  // namespace tovan::acp::response_builder
