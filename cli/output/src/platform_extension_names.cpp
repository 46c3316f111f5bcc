/*
 * Parses a list of builtin extensions, using the platform extension registry to decide which names
 * are known.
 */
#include "tovan/extension_manager/platform_registry.hpp"
#include "tovan/output/extension_strings.hpp"

namespace tovan::output {

std::vector<extension::ExtensionConfig> parse_builtin_extension_list(std::string_view text) {
  return parse_builtin_extension_list(
      text, [](std::string_view name) { return extension_manager::find_platform_extension(name).has_value(); });
}

}  // namespace tovan::output
