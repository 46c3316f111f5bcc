/*
 * Matches the TOVAN_MODE setting against four exact, case-sensitive words, and combines the mode
 * with the session-naming switch into one settings record.
 */
#include "tovan/config/tovan_mode.hpp"

#include "tovan/config/settings.hpp"

namespace tovan::config {

ConfigResult<provider::TovanMode> get_tovan_mode(const Config& config) {
  // Fetched as a raw YamlValue, so that the type check and its error text are made here.
  auto found = config.get_param<YamlValue>("TOVAN_MODE");
  if (!found) return fail(found.error());
  const auto* word = found->untagged().as_string();
  if (!word) return fail(ConfigError::deserialize(invalid_type(*found, "variant identifier")));
  using provider::TovanMode;
  if (*word == "auto") return TovanMode::Auto;
  if (*word == "smart_approve") return TovanMode::SmartApprove;
  if (*word == "chat") return TovanMode::Chat;
  if (*word == "approve") return TovanMode::Approve;
  return fail(ConfigError::deserialize("unknown variant `" + *word +
                                       "`, expected one of `auto`, `smart_approve`, `chat`, `approve`"));
}

CliAgentSettings cli_agent_settings(const Config& config) {
  CliAgentSettings out;
  // An unset or invalid mode is not reported; out.mode then keeps its default.
  if (auto mode = get_tovan_mode(config)) out.mode = *mode;
  out.session_naming_disabled = session_naming_disabled(config);
  return out;
}

}  // namespace tovan::config
