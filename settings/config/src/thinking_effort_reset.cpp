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
  // "none" and "off" name a level too: a model asked to think not at all stays so.
  if (model.thinking_effort()) return model;
  params->erase("thinking_effort");
  return std::move(model).with_default_thinking_effort(configured_thinking_effort(config));
}

}  // namespace tovan::config::model
