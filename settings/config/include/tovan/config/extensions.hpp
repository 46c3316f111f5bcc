#pragma once
// The `extensions` mapping of config.yaml: listing the configured extensions and changing
// one entry. Readers skip malformed entries with a message; writers log their failures
// and do not return them.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovan/config/config.hpp"
#include "tovan/config/extension_entry.hpp"

namespace tovan::config::extensions {

// The entries in file order, each under its map key. Reads through the typed getter, so
// an EXTENSIONS variable holding a JSON object replaces the files' entries.
[[nodiscard]] std::vector<std::pair<std::string, ExtensionEntry>> get_all_extensions(
    const Config& config);

// One text per entry whose type is "sse", which is no longer supported, in file order.
[[nodiscard]] std::vector<std::string> get_warnings(const Config& config);

// Stores the entry under its key (ExtensionConfig::key), replacing in place or appending.
void set_extension(const Config& config, const ExtensionEntry& entry);
// Removes the entry with that key; the others keep their order.
void remove_extension(const Config& config, std::string_view key);
// Sets the enabled flag of the entry with that key; false when the file has no such
// entry (nothing changes then).
bool set_extension_enabled(const Config& config, std::string_view key, bool enabled);

}  // namespace tovan::config::extensions
