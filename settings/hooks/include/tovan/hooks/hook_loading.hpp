#pragma once
// The rules an agent is built with: each enabled plugin's hooks/hooks.json, merged in
// plugin order. Problems are logged; loading never fails.

#include <vector>

#include <tovan/config/plugins.hpp>

#include "tovan/hooks/hook_rules.hpp"

namespace tovan::config {
class Config;
}

namespace tovan::hooks {

[[nodiscard]] HookRules load_hooks_of(const std::vector<config::plugins::DiscoveredPlugin>& plugins);
// Discovers the plugins for the current folder first; `disabled` reads nothing.
[[nodiscard]] HookRules load_hooks(bool disabled, const config::Config& config);

}  // namespace tovan::hooks
