#pragma once
// The per-user folders of the built-in servers. They follow the XDG convention but not
// TOVAN_PATH_ROOT: a memory saved for the user stays the user's whatever root a run uses.

#include <filesystem>
#include <optional>

#include <tovan/os/environment.hpp>

namespace tovan::mcp_builtin {

// $XDG_CONFIG_HOME/tovan (default ~/.config/tovan); none without a home folder.
[[nodiscard]] std::optional<std::filesystem::path> builtin_config_folder(const os::Environment& env);
// $XDG_CACHE_HOME/tovan (default ~/.cache/tovan); none without a home folder.
[[nodiscard]] std::optional<std::filesystem::path> builtin_cache_folder(const os::Environment& env);

}  // namespace tovan::mcp_builtin
