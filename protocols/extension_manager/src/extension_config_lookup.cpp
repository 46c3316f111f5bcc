/*
 * Finds the configuration for an extension given by name, trying sources in a fixed order:
 * configured extensions, builtin ones, then platform ones that are not hidden. Builtin and
 * platform matches get a fresh config marked as bundled. The result is empty when no source knows
 * the name.
 */
#include "tovan/extension_manager/extension_config_lookup.hpp"

#include <algorithm>

#include <tovan/builtin_extension/builtin_registry.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/extensions.hpp>
#include <tovan/extension/extension_name.hpp>
#include <tovan/extension_manager/platform_registry.hpp>

namespace tovan::extension_manager {

std::optional<extension::ExtensionConfig> resolve_extension_config(std::string_view name) {
  const std::string key = extension::normalize_extension_name(name);
  const auto configured = config::extensions::get_all_extensions(config::Config::global());
  for (const auto& [entry_key, entry] : configured) {
    // A separate pass over all entries, so an exact name wins over an earlier entry that matches
    // only by key.
    if (entry.config.name() == name) return entry.config;
  }
  for (const auto& [entry_key, entry] : configured) {
    if (entry_key == key) return entry.config;
  }
  // The name as given is tried before its normalised form, and whichever matches becomes the
  // config's name.
  for (std::string_view candidate : {name, std::string_view(key)}) {
    if (builtin_extension::get_builtin_extension(candidate)) {
      extension::BuiltinExtension builtin;
      builtin.name = std::string(candidate);
      builtin.display_name = std::string(candidate);
      builtin.bundled = true;
      return extension::ExtensionConfig(std::move(builtin));
    }
  }
  auto defs = platform_extension_defs();
  // Sorting makes the choice independent of registry order when several definitions match the key.
  std::sort(defs.begin(), defs.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& def : defs) {
    if (def.hidden) continue;
    extension::PlatformExtension platform;
    platform.name = def.name;
    platform.display_name = def.display_name;
    platform.description = def.description;
    platform.bundled = true;
    extension::ExtensionConfig config(std::move(platform));
    if (def.name == name || config.key() == key) return config;
  }
  return std::nullopt;
}

}  // namespace tovan::extension_manager
