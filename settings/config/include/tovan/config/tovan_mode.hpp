#pragma once
// The approval mode setting, TOVAN_MODE.

#include "tovan/config/config.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::config {

// TOVAN_MODE through the typed getter, as one of "auto", "smart_approve", "chat",
// "approve". Not set is NotFound; another word or type is a DeserializeError.
[[nodiscard]] ConfigResult<provider::TovanMode> get_tovan_mode(const Config& config);

// TOVAN_MODE read with nothing passed over: the environment variable, else every
// configuration file read afresh in order (a later file's value wins). A file that
// cannot be read is a FileError and one that does not parse a DeserializeError, where
// the merged view would skip it; not set anywhere is NotFound.
[[nodiscard]] ConfigResult<provider::TovanMode> read_tovan_mode_strictly(const Config& config);

// What the settings decide of an agent created for a command-line session.
struct CliAgentSettings {
  provider::TovanMode mode = provider::TovanMode::Auto;  // `auto` when unreadable
  bool session_naming_disabled = false;                  // false when unreadable
  friend bool operator==(const CliAgentSettings&, const CliAgentSettings&) = default;
};
[[nodiscard]] CliAgentSettings cli_agent_settings(const Config& config);

}  // namespace tovan::config
