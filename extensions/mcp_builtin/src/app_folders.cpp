/*
 * Finds a per-user folder from an XDG variable, or else from a fixed folder under the home folder,
 * and appends "tovan".
 */
#include "tovan/mcp_builtin/app_folders.hpp"

#include <tovan/os/user_folders.hpp>

namespace tovan::mcp_builtin {

namespace {

std::optional<std::filesystem::path> xdg(const os::Environment& env, const char* variable, const char* fallback) {
  // A relative value is passed over: XDG_CACHE_HOME=cache gives ~/.cache/tovan. An absolute value
  // needs no home folder.
  if (auto set = env.get_non_empty(variable); set && os::is_platform_absolute_path(*set)) {
    return std::filesystem::path(*set) / "tovan";
  }
  auto home = os::home_folder(env);
  if (!home) return std::nullopt;
  return *home / fallback / "tovan";
}

}  // namespace

std::optional<std::filesystem::path> builtin_config_folder(const os::Environment& env) {
  return xdg(env, "XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> builtin_cache_folder(const os::Environment& env) {
  return xdg(env, "XDG_CACHE_HOME", ".cache");
}

}  // namespace tovan::mcp_builtin
