#pragma once
// The "_meta" of a new or loaded session's answer: the recipe and its values, how each
// extension started and the working folder.

#include <vector>

#include <tovan/acp_protocol/errors.hpp>

namespace tovan::agent {
struct ExtensionLoadResult;
}
namespace tovan::session {
struct Session;
}

namespace tovan::acp::server {

// {"recipe"?, "userRecipeValues"?, "extensionResults", "workingDir"}
[[nodiscard]] Value session_setup_meta(const session::Session& session,
                                       const std::vector<agent::ExtensionLoadResult>& results);

}  // namespace tovan::acp::server
