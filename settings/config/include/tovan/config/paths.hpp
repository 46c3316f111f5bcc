#pragma once
// In which folder each kind of file lives. Computed from the environment on every call;
// no folder is created here (writers create what they need).
//
// On Linux the folders are the XDG ones: Config $XDG_CONFIG_HOME/tovan, Data
// $XDG_DATA_HOME/tovan, State $XDG_STATE_HOME/tovan (kept apart from Data), and the
// .agents folders under $HOME. An absolute TOVAN_PATH_ROOT moves all of them under one
// root: root/config, root/data, root/state, root/.agents, root/.agents/plugins,
// root/.agents/agents.

#include <filesystem>
#include <optional>

#include "tovan/base/error.hpp"
#include "tovan/os/environment.hpp"

namespace tovan::config::paths {

enum class DirType { Config, Data, State, Plugins, Agents, AgentsRoot };

struct Paths {
  // The folder of that kind. Fails only when no home folder can be found and no root
  // override applies: "tovan requires a home dir: HomeDirError".
  [[nodiscard]] static Result<std::filesystem::path> dir(
      DirType kind, const os::Environment& env = os::process_environment());
};

// The honoured value of TOVAN_PATH_ROOT (set and absolute), or nothing.
[[nodiscard]] std::optional<std::filesystem::path> path_root_override(
    const os::Environment& env = os::process_environment());

}  // namespace tovan::config::paths
