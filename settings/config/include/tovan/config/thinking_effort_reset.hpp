#pragma once
// Repairs a model's "thinking_effort" request parameter before an agent uses the model.

#include <optional>

#include "tovan/config/config.hpp"
#include "tovan/provider/json.hpp"
#include "tovan/provider/model_config.hpp"

namespace tovan::config::model {

// A "thinking_effort" entry that names no effort level ("none" and "off" name one) is
// dropped and replaced by the configured effort when one is set. Left alone: a model
// without the entry (nothing is added) and a provider that reports a session state of its
// own. Never fails.
[[nodiscard]] provider::ModelConfig reconcile_thinking_effort(
    const Config& config, provider::ModelConfig model,
    const std::optional<provider::Json>& provider_session_state);

}  // namespace tovan::config::model
