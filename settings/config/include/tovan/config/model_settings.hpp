#pragma once
// The model settings a provider is created with, filled from the configuration: the
// sampling, tool-shim and request options, and the thinking effort chosen from the
// current setting or from three older ones.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tovan/base/error.hpp"
#include "tovan/config/config.hpp"
#include "tovan/provider/model_config.hpp"
#include "tovan/provider/model_info.hpp"

namespace tovan::config::model {

// A failure while filling the model settings: a store error, which keeps its kind, or a
// setting whose value is not allowed, with its own text.
class ModelSettingsError {
public:
  static ModelSettingsError store(ConfigError e) { return ModelSettingsError(std::move(e)); }
  static ModelSettingsError invalid(std::string text) { return ModelSettingsError(std::move(text)); }

  // The store error, or nullptr for a text of its own.
  [[nodiscard]] const ConfigError* store_error() const { return std::get_if<ConfigError>(&e_); }
  [[nodiscard]] std::string message() const;

  friend bool operator==(const ModelSettingsError&, const ModelSettingsError&) = default;

private:
  explicit ModelSettingsError(ConfigError e) : e_(std::move(e)) {}
  explicit ModelSettingsError(std::string t) : e_(std::move(t)) {}
  std::variant<ConfigError, std::string> e_;
};

[[nodiscard]] tovan::Error to_error(const ModelSettingsError& e);

template <class T>
using ModelSettingsResult = std::expected<T, ModelSettingsError>;

// What the catalog knows of the model (looked up a second time without an effort suffix):
// max_tokens when absent and the catalog's output limit is below its context limit,
// reasoning and supports_vision when unknown. An unknown model leaves the record as it is.
[[nodiscard]] provider::ModelConfig with_canonical_limits(
    provider::ModelConfig model, std::string_view provider_name,
    const provider::CanonicalCatalog& catalog = provider::canonical_catalog());

// The basic record: TOVAN_TEMPERATURE, TOVAN_TOOLSHIM and TOVAN_TOOLSHIM_OLLAMA_MODEL read
// and checked, then (unless the provider is "azure_foundry") the effort suffix split off.
[[nodiscard]] ModelSettingsResult<provider::ModelConfig> new_model_config(
    const Config& config, std::string_view provider_name, std::string model_name);

// Completes a record from the settings; applied again whenever a provider is created.
[[nodiscard]] ModelSettingsResult<provider::ModelConfig> apply_config_overrides(
    const Config& config, provider::ModelConfig model, std::string_view provider_name,
    bool apply_thinking_effort);

// The settings a provider is used with, whoever prepares it: apply_config_overrides with
// the configured effort as a default, then the catalog's limits unless the provider is
// exactly "azure_foundry" (its deployments carry names of their own). Fails only with an
// invalid override setting.
[[nodiscard]] ModelSettingsResult<provider::ModelConfig> apply_provider_settings(
    const Config& config, provider::ModelConfig model, std::string_view provider_name,
    const provider::CanonicalCatalog& catalog = provider::canonical_catalog());

// new_model_config, apply_config_overrides with the effort, then the catalog values
// (unless the provider is "azure_foundry"), so a TOVAN_MAX_TOKENS setting wins over the
// catalog.
[[nodiscard]] ModelSettingsResult<provider::ModelConfig> new_for_provider(
    const Config& config, std::string_view provider_name, std::string model_name,
    const provider::CanonicalCatalog& catalog = provider::canonical_catalog());

// TOVAN_THINKING_EFFORT, else CLAUDE_THINKING_TYPE, CLAUDE_THINKING_ENABLED and
// GEMINI3_THINKING_LEVEL. Never fails.
[[nodiscard]] std::optional<provider::ThinkingEffort> configured_thinking_effort(const Config& config);

// TOVAN_CACHE_TTL trimmed and lower-cased: "5m" or "1h"; absent when not set;
// "TOVAN_CACHE_TTL must be '5m' or '1h', got '{}'" for anything else.
[[nodiscard]] ModelSettingsResult<std::optional<std::string>> configured_cache_ttl(const Config& config);

// A stored record brought in line with the configured prompt-cache lifetime: its own
// "cache_ttl" is dropped (and empty request parameters with it), then the configured
// lifetime, when there is one, applied.
[[nodiscard]] ModelSettingsResult<provider::ModelConfig> refresh_cache_ttl(const Config& config,
                                                                           provider::ModelConfig model);

// TOVAN_TOOLSHIM as a switch; absent when not set.
[[nodiscard]] ModelSettingsResult<std::optional<bool>> toolshim_enabled(const Config& config);

// "1", "true", "yes", "on" / "0", "false", "no", "off" in any letter case, compared whole;
// anything else is the error text naming TOVAN_TOOLSHIM.
[[nodiscard]] std::expected<bool, std::string> parse_bool_setting(std::string_view value);

// Stores the effort the user chose as TOVAN_THINKING_EFFORT.
[[nodiscard]] ConfigResult<> store_thinking_effort(const Config& config,
                                                   provider::ThinkingEffort effort);

}  // namespace tovan::config::model
