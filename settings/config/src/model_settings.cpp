/*
 * Builds the settings record for a model from configuration values. A new record starts from the
 * model name and a few settings, then the remaining settings fill what is still unset, and catalog
 * limits come last. Values already in the record win over configured ones. Most bad settings stop
 * the process with an error, while the thinking and OpenAI store settings are skipped when they
 * cannot be read.
 */
#include "tovan/config/model_settings.hpp"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "text_utils.hpp"
#include "tovan/base/try.hpp"
#include "tovan/conversation/model_names.hpp"
#include "tovan/provider/model_capabilities.hpp"
#include "tovan/provider/model_names.hpp"

namespace tovan::config::model {

namespace {

using provider::ModelConfig;
using provider::ThinkingEffort;

constexpr std::string_view kAzureFoundry = "azure_foundry";

// The value of a setting, nothing when it is not set, or the store's error.
template <class T>
ModelSettingsResult<std::optional<T>> read_setting(const Config& config, std::string_view key) {
  auto v = config.get_param<T>(key);
  if (v) return std::optional<T>(std::move(*v));
  // Only an absent setting counts as unset. A value of the wrong type stays an error, so a typing
  // mistake is not mistaken for a default.
  if (v.error().kind() == ConfigError::Kind::NotFound) return std::optional<T>();
  return std::unexpected(ModelSettingsError::store(v.error()));
}

ModelSettingsResult<std::optional<float>> read_temperature(const Config& config) {
  auto t = read_setting<float>(config, "TOVAN_TEMPERATURE");
  // Zero is accepted and there is no upper bound here; only negative values are refused.
  if (t && *t && **t < 0.0f) {
    return std::unexpected(ModelSettingsError::invalid(
        fmt::format("Value for 'TOVAN_TEMPERATURE' is out of valid range: {}", **t)));
  }
  return t;
}

ModelSettingsResult<std::optional<std::string>> read_toolshim_model(const Config& config) {
  auto m = read_setting<std::string>(config, "TOVAN_TOOLSHIM_OLLAMA_MODEL");
  // Whitespace alone counts as empty, but a valid name is returned as written, without trimming.
  if (m && *m && detail::trim_whitespace(**m).empty()) {
    return std::unexpected(ModelSettingsError::invalid(fmt::format(
        "Invalid value for 'TOVAN_TOOLSHIM_OLLAMA_MODEL': '{}' - cannot be empty if set", **m)));
  }
  return m;
}

// Every read error counts as unset, unlike in read_setting.
std::optional<std::string> lower_text(const Config& config, std::string_view key) {
  auto v = config.get_param<std::string>(key);
  if (!v) return std::nullopt;
  return detail::ascii_lower(*v);
}

std::string invalid_bool_text(std::string_view value) {
  return fmt::format(
      "Invalid value for 'TOVAN_TOOLSHIM': '{}' - must be one of: 1, true, yes, on, 0, false, no, off",
      value);
}

}  // namespace

std::string ModelSettingsError::message() const {
  // Holds either a store error, which words itself, or the finished text of an invalid value.
  if (const auto* e = store_error()) return e->message();
  return std::get<std::string>(e_);
}

tovan::Error to_error(const ModelSettingsError& e) { return tovan::Error(e.message()); }

// Case is ignored but whitespace is not: "YES" is true, while " yes" is an error.
std::expected<bool, std::string> parse_bool_setting(std::string_view value) {
  std::string lower = detail::ascii_lower(value);
  if (lower == "1" || lower == "true" || lower == "yes" || lower == "on") return true;
  if (lower == "0" || lower == "false" || lower == "no" || lower == "off") return false;
  return std::unexpected(invalid_bool_text(value));
}

// The setting is read as JSON because it may be a boolean, a number or a string. The number 1 is
// dumped as "1" and accepted as true; 2 and 1.0 match no listed word and fail.
ModelSettingsResult<std::optional<bool>> toolshim_enabled(const Config& config) {
  TOVAN_TRY(auto raw, read_setting<Json>(config, "TOVAN_TOOLSHIM"));
  if (!raw) return std::optional<bool>();
  const auto& v = *raw;
  std::expected<bool, std::string> parsed;
  if (v.is_boolean()) {
    parsed = v.get<bool>();
  } else if (v.is_number()) {
    parsed = parse_bool_setting(v.dump());
  } else if (v.is_string()) {
    parsed = parse_bool_setting(v.get<std::string>());
  } else {
    // Null, arrays and objects end here. The replace handler keeps dump from throwing on invalid
    // UTF-8 while the error text is built.
    std::string text = v.dump(-1, ' ', false, Json::error_handler_t::replace);
    parsed = std::unexpected(invalid_bool_text(detail::trim_whitespace(text)));
  }
  if (!parsed) return std::unexpected(ModelSettingsError::invalid(parsed.error()));
  return std::optional<bool>(*parsed);
}

// The first setting with a usable value decides; an unreadable or unknown one falls through to the
// next. With CLAUDE_THINKING_TYPE set to adaptive the result is High, even if
// CLAUDE_THINKING_ENABLED is false, provided TOVAN_THINKING_EFFORT gives nothing.
std::optional<ThinkingEffort> configured_thinking_effort(const Config& config) {
  if (auto text = config.get_param<std::string>("TOVAN_THINKING_EFFORT")) {
    if (auto effort = provider::parse_thinking_effort(*text)) return *effort;
  }
  if (auto type = lower_text(config, "CLAUDE_THINKING_TYPE")) {
    if (*type == "enabled" || *type == "adaptive") return ThinkingEffort::High;
    if (*type == "disabled") return ThinkingEffort::Off;
  }
  if (auto enabled = config.get_param<bool>("CLAUDE_THINKING_ENABLED")) {
    return *enabled ? ThinkingEffort::High : ThinkingEffort::Off;
  }
  if (auto level = lower_text(config, "GEMINI3_THINKING_LEVEL")) {
    if (*level == "high") return ThinkingEffort::High;
    if (*level == "low") return ThinkingEffort::Low;
  }
  return std::nullopt;
}

ModelConfig with_canonical_limits(ModelConfig model, std::string_view provider_name,
                                  const provider::CanonicalCatalog& catalog) {
  return provider::with_catalog_limits(std::move(model), provider_name, catalog);
}

ModelSettingsResult<ModelConfig> new_model_config(const Config& config,
                                                  std::string_view provider_name,
                                                  std::string model_name) {
  // All three settings are checked before the record is built, so a bad one returns its error
  // first.
  TOVAN_TRY(auto temperature, read_temperature(config));
  TOVAN_TRY(auto toolshim, toolshim_enabled(config));
  TOVAN_TRY(auto toolshim_model, read_toolshim_model(config));

  ModelConfig model = ModelConfig::for_model(std::move(model_name));
  model.temperature = temperature;
  model.toolshim = toolshim.value_or(false);
  model.toolshim_model = toolshim_model;
  // Runs before apply_config_overrides in new_for_provider, so an effort it puts in the request
  // parameters is kept over the configured one.
  if (provider_name != kAzureFoundry) provider::apply_effort_suffix(model);
  return model;
}

// Fills gaps in a record that may already carry values. Except for the OpenAI store flag, which is
// merged whenever it is set, a setting is applied only where the record has none.
ModelSettingsResult<ModelConfig> apply_config_overrides(const Config& config, ModelConfig model,
                                                        std::string_view provider_name,
                                                        bool apply_thinking_effort) {
  if (!model.temperature) {
    TOVAN_TRY(auto t, read_temperature(config));
    model.temperature = t;
  }
  // The shim model is read only when the shim is on, so a blank name does no harm while it is off.
  if (model.toolshim && !model.toolshim_model) {
    TOVAN_TRY(auto m, read_toolshim_model(config));
    model.toolshim_model = m;
  }
  // Read and checked every time, even when the record carries its own maximum.
  TOVAN_TRY(auto max_tokens, read_setting<std::int32_t>(config, "TOVAN_MAX_TOKENS"));
  // Zero is refused too, and the check applies even if the record's own maximum is used: a record
  // with 4096 still fails when the setting is 0.
  if (max_tokens && *max_tokens <= 0) {
    return std::unexpected(ModelSettingsError::invalid("TOVAN_MAX_TOKENS must be greater than 0"));
  }
  if (!model.max_tokens) model.max_tokens = max_tokens;

  if (apply_thinking_effort) {
    if (auto effort = configured_thinking_effort(config);
        effort && !model.request_param_str("thinking_effort")) {
      model = std::move(model).with_thinking_effort(*effort);
    }
  }
  if (!model.request_param_str("cache_ttl")) {
    TOVAN_TRY(auto ttl, configured_cache_ttl(config));
    if (ttl) {
      model = std::move(model).with_cache_ttl(std::move(*ttl));
    }
  }
  if (provider_name == "openai") {
    // A value that is missing or not a boolean is ignored without an error.
    if (auto store = config.get_param<bool>("OPENAI_STORE")) {
      model = std::move(model).merge_request_params(provider::Json{{"store", *store}});
    }
  }
  return model;
}

ModelSettingsResult<std::optional<std::string>> configured_cache_ttl(const Config& config) {
  TOVAN_TRY(auto ttl, read_setting<std::string>(config, "TOVAN_CACHE_TTL"));
  if (!ttl) return std::optional<std::string>();
  // Normalised before the check, so " 5M " becomes "5m" and passes, while "10m" is refused.
  std::string normalised = detail::ascii_lower(detail::trim_whitespace(*ttl));
  if (normalised != "5m" && normalised != "1h") {
    return std::unexpected(
        ModelSettingsError::invalid(fmt::format("TOVAN_CACHE_TTL must be '5m' or '1h', got '{}'", normalised)));
  }
  return std::optional<std::string>(std::move(normalised));
}

// Replaces the record's cache lifetime with the configured one, where apply_config_overrides would
// keep the old value. If nothing is configured, the old one is simply removed.
ModelSettingsResult<ModelConfig> refresh_cache_ttl(const Config& config, ModelConfig model) {
  if (model.request_params && model.request_params->is_object()) {
    model.request_params->erase("cache_ttl");
    // An object left empty by the removal is dropped, so the record looks as if no parameters had
    // been set.
    if (model.request_params->empty()) {
      model.request_params.reset();
    }
  }
  TOVAN_TRY(auto ttl, configured_cache_ttl(config));
  if (ttl) {
    return std::move(model).with_cache_ttl(std::move(*ttl));
  }
  return model;
}

// The full path for a new model: new_model_config starts the record and apply_provider_settings
// completes it. An error from the first step skips the second.
ModelSettingsResult<ModelConfig> new_for_provider(const Config& config,
                                                  std::string_view provider_name,
                                                  std::string model_name,
                                                  const provider::CanonicalCatalog& catalog) {
  auto model = new_model_config(config, provider_name, std::move(model_name));
  if (!model) return model;
  return apply_provider_settings(config, std::move(*model), provider_name, catalog);
}

// The entry point for a record that already exists. Limits are applied after the overrides, so the
// catalog step sees the configured maximum; azure_foundry records skip it.
ModelSettingsResult<ModelConfig> apply_provider_settings(const Config& config, ModelConfig model,
                                                         std::string_view provider_name,
                                                         const provider::CanonicalCatalog& catalog) {
  auto completed = apply_config_overrides(config, std::move(model), provider_name, true);
  if (!completed) return completed;
  if (provider_name != kAzureFoundry) {
    return with_canonical_limits(std::move(*completed), provider_name, catalog);
  }
  return completed;
}

ConfigResult<> store_thinking_effort(const Config& config, ThinkingEffort effort) {
  // Written under the key that configured_thinking_effort looks at first, ahead of the CLAUDE and
  // GEMINI3 settings.
  return config.set_param("TOVAN_THINKING_EFFORT", std::string(provider::to_string(effort)));
}

}  // namespace tovan::config::model
