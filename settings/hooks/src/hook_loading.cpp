/*
 * Gathers the hook rules of the given plugins into one map and logs a summary. A plugin whose file
 * cannot be loaded adds no rules and does not stop the others.
 */
#include "tovan/hooks/hook_loading.hpp"

#include <tovan/base/text.hpp>
#include <tovan/hooks/log_target.hpp>
#include <tovan/log/log.hpp>

namespace tovan::hooks {

HookRules load_hooks_of(const std::vector<config::plugins::DiscoveredPlugin>& plugins) {
  HookRules rules;
  std::size_t count = 0;
  for (const auto& plugin : plugins) {
    auto path = plugin.root / "hooks" / "hooks.json";
    std::error_code ec;
    // With an error code this does not throw; a plugin without the file is passed over silently.
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    auto loaded = load_hooks_file(path, plugin.name, plugin.root);
    if (!loaded) {
      TOVAN_LOG_WARN(kLogTarget, "Failed to load plugin hooks; skipping", {"plugin", plugin.name},
                     {"path", base::to_valid_utf8(path.native())}, {"error", loaded.error().display_chain()});
      continue;
    }
    for (auto& [event, list] : *loaded) {
      count += list.size();
      // Appending keeps plugin order within an event, whatever order the map is walked in.
      auto& into = rules[event];
      for (auto& rule : list) into.push_back(std::move(rule));
    }
  }
  if (count > 0) {
    std::string events;
    // Goes by enum value because the map's own order is unspecified, so the logged list is stable.
    for (std::size_t i = 0; i < kHookEventCount; ++i) {
      auto event = static_cast<HookEvent>(i);
      if (auto it = rules.find(event); it != rules.end() && !it->second.empty()) {
        events += events.empty() ? "" : ", ";
        events += hook_event_name(event);
      }
    }
    TOVAN_LOG_INFO(kLogTarget, "Loaded plugin hooks", {"rule_count", static_cast<std::uint64_t>(count)},
                   {"events", "[" + events + "]"});
  }
  return rules;
}

}  // namespace tovan::hooks
