#pragma once
// What the chat gateway keeps in the configuration store: its platform name, the state
// field of a pairing record, and the texts with which it reports store failures.

#include <string>
#include <string_view>

#include "tovan/config/config_error.hpp"
#include "tovan/config/yaml_value.hpp"

namespace tovan::config::gateway {

inline constexpr std::string_view kPlatformName = "telegram";

// Sets "state" ("paired", "unpaired", "pending_code") in a pairing record.
void set_pairing_state(YamlMapping& pairing, std::string_view state);

[[nodiscard]] std::string save_pairings_failed(const ConfigError& e);
[[nodiscard]] std::string consume_pending_code_failed(const ConfigError& e);
[[nodiscard]] std::string verify_legacy_codes_failed(const ConfigError& e);
[[nodiscard]] std::string migrate_pending_codes_failed(const ConfigError& e);

}  // namespace tovan::config::gateway
