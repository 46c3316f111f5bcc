#pragma once
// Where the user's files live. Computed from the environment on every call; nothing is
// created on disk.
//
// Without an override:        config  $XDG_CONFIG_HOME/tovan  (default ~/.config/tovan)
//                             data    $XDG_DATA_HOME/tovan    (default ~/.local/share/tovan)
//                             state   $XDG_STATE_HOME/tovan   (default ~/.local/state/tovan)
//                             cache   $XDG_CACHE_HOME/tovan   (default ~/.cache/tovan)
//                             ~/.agents, ~/.agents/plugins, ~/.agents/agents
// With TOVAN_PATH_ROOT=/r:    /r/config, /r/data, /r/state, /r/cache,
//                             /r/.agents, /r/.agents/plugins, /r/.agents/agents
// An XDG variable that is unset, empty or relative is ignored, as is a root that is not
// an absolute path.

#include <filesystem>
#include <optional>
#include <string_view>

#include "tovan/os/environment.hpp"
#include "tovan/os/error.hpp"

namespace tovan::os {

enum class FolderKind { Config, Data, State, Cache, Plugins, Agents, AgentsRoot };

// The folder of that kind. Fails only when no home folder can be found and no root
// override applies; the error then reads "tovan requires a home dir: HomeDirError".
[[nodiscard]] Result<std::filesystem::path> user_folder(FolderKind kind, const Environment& env);

// The honoured value of TOVAN_PATH_ROOT: set and an absolute path of this platform.
[[nodiscard]] std::optional<std::filesystem::path> path_root_override(const Environment& env);

// The user's home: $HOME when set and not empty, else the home of the account that runs
// the process.
[[nodiscard]] Result<std::filesystem::path> home_folder(const Environment& env);

// Absolute in the Windows sense: a drive letter and a separator (C:\x, C:/x), or a prefix
// that implies a root (\\server\share, \\?\..., \\.\...). Empty, relative (x, .\x),
// drive-relative (C:x) and rooted-without-drive (\x) texts are not absolute.
[[nodiscard]] bool is_windows_absolute_path(std::string_view path);

// Absolute on POSIX: begins with '/'.
[[nodiscard]] bool is_posix_absolute_path(std::string_view path);

// Absolute on the platform this program was built for.
[[nodiscard]] bool is_platform_absolute_path(std::string_view path);

}  // namespace tovan::os
