#include "tovan/config/thinking_effort_reset.hpp"

#include "tovan/config/model_settings.hpp"

namespace tovan::config::model {

provider::ModelConfig reconcile_thinking_effort(
    const Config& config, provider::ModelConfig model,
    const std::optional<provider::Json>& provider_session_state) {
  auto& params = model.request_params;
  if (!params || !params->is_object() || !params->contains("thinking_effort")) return model;
  // Such a provider keeps its effort in its own session state.
  if (provider_session_state) return model;
  if (auto effort = model.thinking_effort(); effort && *effort != provider::ThinkingEffort::Off) return model;
  params->erase("thinking_effort");
  if (auto effort = configured_thinking_effort(config); effort && *effort != provider::ThinkingEffort::Off) {
    model = std::move(model).with_thinking_effort(*effort);
  }
  return model;
}

}  // namespace tovan::config::model
