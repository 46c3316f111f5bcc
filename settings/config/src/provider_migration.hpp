#pragma once
// Moves the old provider keys of a config file (TOVAN_PROVIDER, TOVAN_MODEL and the
// "<name>_configured" markers) into the `providers` mapping and `active_provider`.

#include "tovan/config/yaml_value.hpp"

namespace tovan::config::detail {

// True when it changed the mapping.
bool migrate_provider_keys(YamlMapping& values);

}  // namespace tovan::config::detail
