#pragma once
// The rules an agent is built with: each given plugin's hooks/hooks.json, merged in
// plugin order. Problems are logged; loading never fails.

#include <vector>

#include <tovan/config/plugins.hpp>

#include "tovan/hooks/hook_rules.hpp"

namespace tovan::hooks {

[[nodiscard]] HookRules load_hooks_of(const std::vector<config::plugins::DiscoveredPlugin>& plugins);

}  // namespace tovan::hooks
