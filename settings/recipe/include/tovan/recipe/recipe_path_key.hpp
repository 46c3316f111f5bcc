#pragma once
// Recipe files named by schedules and slash commands are matched as paths, component by
// component: a trailing, repeated or "." separator step does not make two names of one
// file differ; ".." is kept as written.

#include <filesystem>

namespace tovan::recipe {

// The path rebuilt from its components, for comparing and as a map key.
[[nodiscard]] std::filesystem::path recipe_path_key(const std::filesystem::path& path);

}  // namespace tovan::recipe
