#pragma once
// The stored form of a session's model settings (the `model_config_json` column): one
// compact JSON object. Reading is strict about the recognised members (types, no
// repeats, nothing after the object) and skips any other member.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tovan/session/error.hpp"
#include "tovan/session_record/session.hpp"

namespace tovan::session {

// Applied to every model setting read back (the model-name effort suffix rule of the
// model code); nothing when the store was given none.
using ModelConfigNormalizer = std::function<void(provider::ModelConfig&)>;

// model_name, temperature, max_tokens, toolshim, toolshim_model always; request_params,
// reasoning, supports_vision when present. No context limit is written.
[[nodiscard]] std::string serialize_model_config(const provider::ModelConfig& config);

// The object form, or the array form that lists the values in member order. Settings
// read back never carry a context limit.
[[nodiscard]] Result<provider::ModelConfig> deserialize_model_config(std::string_view text,
                                                           const ModelConfigNormalizer& normalize = {});

// What a session row yields: the settings, or nothing when they do not decode. For the
// provider "azure_foundry" the model name and request parameters are kept as stored.
[[nodiscard]] std::optional<provider::ModelConfig> read_stored_model_config(std::string_view text,
                                                                  const std::optional<std::string>& provider_name,
                                                                  const ModelConfigNormalizer& normalize = {});

}  // namespace tovan::session
