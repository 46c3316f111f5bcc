/*
 * Gives typed access to a few settings, with each function settling what a missing value means.
 * The naming flag and the timeouts fall back to a default on any failure, the editor turns only
 * "not found" into an empty result, and the experiments map passes every error on.
 */
#include "tovan/config/settings.hpp"

#include "tovan/base/try.hpp"

namespace tovan::config {

namespace {

std::uint64_t timeout_or(const Config& config, std::optional<std::uint64_t> own,
                         std::string_view key, std::uint64_t fallback) {
  // A value given by the caller wins, even 0; the config is read only without one, and the
  // fallback also covers a value that cannot be read as an unsigned number.
  if (own) return *own;
  auto v = config.get_param<std::uint64_t>(key);
  return v ? *v : fallback;
}

}  // namespace

std::expected<SlashCommandMapping, std::string> ValueCodec<SlashCommandMapping>::decode(
    const YamlValue& value, ValueSource src) {
  const auto* m = value.untagged().as_mapping();
  if (!m) return std::unexpected(invalid_type(value, "struct SlashCommandMapping"));
  SlashCommandMapping out;
  // Both fields are required and go through the same check in this order, so an empty mapping
  // reports `command` as missing.
  for (auto [field, target] : {std::pair{"command", &out.command}, std::pair{"recipe_path", &out.recipe_path}}) {
    const YamlValue* v = m->find(field);
    if (!v) return std::unexpected("missing field `" + std::string(field) + "`");
    TOVAN_TRY(auto s, decode_value<std::string>(*v, src));
    *target = std::move(s);
  }
  return out;
}

YamlValue ValueCodec<SlashCommandMapping>::encode(const SlashCommandMapping& c) {
  YamlMapping m;
  m.set("command", YamlValue(c.command));
  m.set("recipe_path", YamlValue(c.recipe_path));
  return YamlValue(std::move(m));
}

bool session_naming_disabled(const Config& config) {
  return config.get_param<bool>("TOVAN_DISABLE_SESSION_NAMING").value_or(false);
}

std::uint64_t recipe_retry_timeout(const Config& config, std::optional<std::uint64_t> own) {
  return timeout_or(config, own, "TOVAN_RECIPE_RETRY_TIMEOUT_SECONDS", 300);
}

std::uint64_t recipe_on_failure_timeout(const Config& config, std::optional<std::uint64_t> own) {
  return timeout_or(config, own, "TOVAN_RECIPE_ON_FAILURE_TIMEOUT_SECONDS", 600);
}

ConfigResult<std::map<std::string, bool>> experiments(const Config& config) {
  return config.get_param<std::map<std::string, bool>>("experiments");
}

ConfigResult<std::optional<std::string>> prompt_editor(const Config& config) {
  auto v = config.get_param<std::optional<std::string>>("TOVAN_PROMPT_EDITOR");
  // Other errors, such as a value of the wrong type, still reach the caller.
  if (!v && v.error().kind() == ConfigError::Kind::NotFound) return std::optional<std::string>();
  return v;
}

// Stores the list as a whole and merges nothing, so the caller has to pass every command that
// should remain.
ConfigResult<> save_slash_commands(const Config& config, std::vector<SlashCommandMapping> commands) {
  return config.set_param("slash_commands", commands);
}

}  // namespace tovan::config
