/*
 * Finds per-user directories by translating the config layer's directory kinds into the OS layer's
 * and asking that layer for the path under the given environment.
 */
#include "tovan/config/paths.hpp"

#include "tovan/os/user_folders.hpp"

namespace tovan::config::paths {

namespace {

os::FolderKind folder_kind(DirType kind) {
  switch (kind) {
    case DirType::Config: return os::FolderKind::Config;
    case DirType::Data: return os::FolderKind::Data;
    case DirType::State: return os::FolderKind::State;
    case DirType::Plugins: return os::FolderKind::Plugins;
    case DirType::Agents: return os::FolderKind::Agents;
    case DirType::AgentsRoot: return os::FolderKind::AgentsRoot;
  }
  // The switch has no default, so this is reached only by a value outside the listed enumerators.
  return os::FolderKind::Config;
}

}  // namespace

Result<std::filesystem::path> Paths::dir(DirType kind, const os::Environment& env) {
  auto folder = os::user_folder(folder_kind(kind), env);
  // A failed lookup gives this same text whatever kind was asked for.
  if (!folder) return std::unexpected(Error("tovan requires a home dir: HomeDirError"));
  return std::move(*folder);
}

std::optional<std::filesystem::path> path_root_override(const os::Environment& env) {
  return os::path_root_override(env);
}

}  // namespace tovan::config::paths
