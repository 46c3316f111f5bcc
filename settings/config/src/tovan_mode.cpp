/*
 * Reads the TOVAN_MODE setting and turns its word into a mode. get_tovan_mode takes the value that
 * Config looks up, while read_tovan_mode_strictly goes through the environment and the
 * configuration files itself and fails on the first source it cannot read or parse. Both end in
 * mode_from, so they accept the same words.
 */
#include "tovan/config/tovan_mode.hpp"

#include "file_io.hpp"
#include "text_utils.hpp"
#include "tovan/config/env_value.hpp"
#include "tovan/config/settings.hpp"
#include "tovan/config/value_codec.hpp"

namespace tovan::config {

namespace {

// Looks through tags and matches the whole word by case: "auto" is accepted, "Auto" is an unknown
// variant, and a number or a list is a type error.
ConfigResult<provider::TovanMode> mode_from(const YamlValue& found) {
  const auto* word = found.untagged().as_string();
  if (!word) return fail(ConfigError::deserialize(invalid_type(found, "variant identifier")));
  using provider::TovanMode;
  if (*word == "auto") return TovanMode::Auto;
  if (*word == "smart_approve") return TovanMode::SmartApprove;
  if (*word == "chat") return TovanMode::Chat;
  if (*word == "approve") return TovanMode::Approve;
  return fail(ConfigError::deserialize("unknown variant `" + *word +
                                       "`, expected one of `auto`, `smart_approve`, `chat`, `approve`"));
}

}  // namespace

ConfigResult<provider::TovanMode> get_tovan_mode(const Config& config) {
  auto found = config.get_param<YamlValue>("TOVAN_MODE");
  if (!found) return fail(found.error());
  return mode_from(*found);
}

ConfigResult<provider::TovanMode> read_tovan_mode_strictly(const Config& config) {
  constexpr std::string_view key = "TOVAN_MODE";
  // A value in the environment decides alone: even when it is invalid, the files are not
  // consulted.
  if (auto text = config.environment().get(key)) {
    if (!detail::is_valid_utf8(*text)) return fail(ConfigError::deserialize("TOVAN_MODE contains non-Unicode data"));
    return mode_from(from_json(base::parse_env_value(*text)));
  }
  std::optional<YamlValue> found;
  for (const auto& path : config.config_paths()) {
    if (!detail::has_metadata(path)) continue;
    auto text = detail::read_text_file(path);
    if (!text) return fail(text.error());
    auto values = parse_yaml_mapping(*text);
    if (!values) return fail(ConfigError::deserialize(values.error()));
    // No break here: a later path overrides an earlier one, and a broken later file still fails
    // the call.
    if (const YamlValue* value = values->find(key)) found = *value;
  }
  if (!found) return fail(ConfigError::not_found(std::string(key)));
  return mode_from(*found);
}

CliAgentSettings cli_agent_settings(const Config& config) {
  CliAgentSettings out;
  // An error is dropped here and leaves out.mode at its default.
  if (auto mode = get_tovan_mode(config)) out.mode = *mode;
  out.session_naming_disabled = session_naming_disabled(config);
  return out;
}

}  // namespace tovan::config
