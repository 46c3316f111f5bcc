#pragma once
// Extensions given as short texts on the command line or at the prompt: a stdio command
// line ("[name:]NAME=VALUE... command args..."), a comma-separated list of built-in
// names, and the URL of a remote MCP server.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovan/extension/extension_config.hpp"

namespace tovan::output {

struct NamePrefix {
  std::optional<std::string> name;  // normalised
  std::string_view rest;
};

// "name:rest" when name is at least two of [A-Za-z0-9_-] and rest is neither blank nor
// begins with "//".
[[nodiscard]] NamePrefix parse_extension_name_prefix(std::string_view text);

// A stdio extension from its text; "Unmatched quote in command" or "No command provided
// in extension string" on failure.
[[nodiscard]] std::expected<extension::ExtensionConfig, std::string> parse_stdio_extension(std::string_view text);

using IsPlatformExtension = std::function<bool(std::string_view name)>;

// One entry per comma-separated item: platform when the registry knows the trimmed name,
// builtin otherwise. Empty items stay.
[[nodiscard]] std::vector<extension::ExtensionConfig> parse_builtin_extension_list(
    std::string_view text, const IsPlatformExtension& is_platform);
// With the process's platform-extension registry.
[[nodiscard]] std::vector<extension::ExtensionConfig> parse_builtin_extension_list(std::string_view text);

// The name of a remote extension: host, non-default port and path of the URL,
// normalised; "unnamed" when the text is no URL or nothing is left.
[[nodiscard]] std::string http_extension_name(std::string_view url);
[[nodiscard]] extension::ExtensionConfig parse_http_extension_url(std::string_view url, std::uint64_t timeout_seconds);

}  // namespace tovan::output
