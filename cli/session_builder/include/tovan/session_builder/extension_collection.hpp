#pragma once
// The extensions a session runs: the base list (the resumed session's record, the
// recipe's list or the configuration's enabled entries, plus the enabled plugins' MCP
// servers) followed by the command line's extensions. Built-ins given twice are dropped,
// clashing given names end the build, and command-line stdio extensions that share an
// automatic name are renamed after their full command lines.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tovan/extension/extension_config.hpp>
#include <tovan/session_builder/build_options.hpp>

#include "tovan/async/task.hpp"

namespace tovan::config {
class Config;
}

namespace tovan::session {
class SessionManager;
}

namespace tovan::session_builder {

// The MCP servers of the enabled plugins for a working folder (none when it is unknown).
using PluginServerLoader =
    std::function<std::vector<extension::ExtensionConfig>(const std::optional<std::filesystem::path>& folder)>;

// Warnings about unusable --extension values go to standard error.
[[nodiscard]] async::Task<BuildResult<std::vector<extension::ExtensionConfig>>> collect_extensions(
    const SessionBuildOptions& options, std::string session_id, const config::Config& config,
    const session::SessionManager& sessions, const PluginServerLoader& plugin_servers);

// A stdio extension's name made from its launcher and arguments: dashes in front of each
// part dropped, the parts joined by "_" and normalised, runs of "_" collapsed and trimmed;
// past 32 characters only the tail is kept, cut after its first "_".
[[nodiscard]] std::string command_line_name(const extension::StdioExtension& stdio);

}  // namespace tovan::session_builder
