#pragma once
// Every top-level configuration entry as JSON, with the active provider and model put in
// under TOVAN_PROVIDER and TOVAN_MODEL: what listings of the configuration show and
// where settings that may hold any kind of value are looked up.

#include <string>
#include <unordered_map>

#include "tovan/base/json.hpp"

#include "tovan/config/config.hpp"

namespace tovan::config {

using ValueMap = std::unordered_map<std::string, Json>;

// The merged files' entries whose key is text (tags looked through); a value without a
// JSON form is left out, a later key replaces an earlier one. Fails only as load_values
// fails.
[[nodiscard]] ConfigResult<ValueMap> all_values(const Config& config);

}  // namespace tovan::config
