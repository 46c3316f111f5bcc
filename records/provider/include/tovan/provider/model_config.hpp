#pragma once
// The model settings handed to a provider with every call, and the request-parameter
// helpers that read and write them.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tovan/provider/json.hpp"

namespace tovan::provider {

enum class ThinkingEffort { Off, Low, Medium, High, Max };

// "off", "low", "medium", "high", "max".
const char* to_string(ThinkingEffort effort);
// Lower-cases first; "none"/"disabled" are Off, "med" Medium, "xhigh" Max. Otherwise the
// error "unknown thinking effort: '{text}'" with the lower-cased text.
std::expected<ThinkingEffort, std::string> parse_thinking_effort(std::string_view text);

struct ModelConfig {
  std::string model_name;
  std::optional<std::uint64_t> context_limit;  // never written to JSON
  std::optional<float> temperature;
  std::optional<std::int32_t> max_tokens;
  bool toolshim = false;
  std::optional<std::string> toolshim_model;
  std::optional<Json> request_params;  // an object
  std::optional<bool> reasoning;
  std::optional<bool> supports_vision;
  // Run-time only: headers added to every request of the model; never stored.
  std::map<std::string, std::string> extra_headers;

  static ModelConfig for_model(std::string name) {
    ModelConfig c;
    c.model_name = std::move(name);
    return c;
  }

  [[nodiscard]] std::optional<std::string> request_param_str(std::string_view key) const;
  // A JSON boolean only: the text "true" is no boolean here.
  [[nodiscard]] std::optional<bool> request_param_bool(std::string_view key) const;
  // A JSON boolean, or the text "true" or "false" as a YAML string or an environment value
  // gives it; for the readers that take a flag written either way.
  [[nodiscard]] std::optional<bool> request_param_flag(std::string_view key) const;
  [[nodiscard]] std::optional<std::int32_t> request_param_i32(std::string_view key) const;
  // The "thinking_effort" parameter when it is a known word.
  [[nodiscard]] std::optional<ThinkingEffort> thinking_effort() const;

  // Writes every entry of `params` (an object) into request_params.
  ModelConfig merge_request_params(const Json& params) &&;
  ModelConfig with_cache_ttl(std::string ttl) &&;
  ModelConfig with_thinking_effort(ThinkingEffort effort) &&;
  // Sets the effort only where no text "thinking_effort" is held yet.
  ModelConfig with_default_thinking_effort(std::optional<ThinkingEffort> effort) &&;
  // Copies the thinking parameters `source` has and this config lacks, then merges
  // `extra` over everything.
  ModelConfig inherit_thinking_params(const ModelConfig* source, std::optional<Json> extra) &&;
  // A text "cache_ttl" other than "5m" is capped to "5m".
  ModelConfig with_default_cache_ttl() &&;
  ModelConfig with_toolshim_model(std::optional<std::string> model) &&;

  friend bool operator==(const ModelConfig&, const ModelConfig&) = default;
};

// The JSON value: model_name, temperature, max_tokens, toolshim, toolshim_model, then
// request_params, reasoning, supports_vision only when present. The temperature is the
// 32-bit value widened to 64 bits (0.7 gives 0.699999988079071), as the request log
// carries it; the stored text writes it with `json::shortest_f32` instead.
Json to_json(const ModelConfig& config);
std::expected<ModelConfig, std::string> model_config_from_json(const Json& value);

}  // namespace tovan::provider
