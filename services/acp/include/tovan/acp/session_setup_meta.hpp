#pragma once
// The answer to "session/new", "session/load" and "session/fork", and its "_meta": the
// recipe and its values, how each extension started and the working folder.

#include <optional>
#include <string>
#include <vector>

#include <tovan/acp_protocol/errors.hpp>

namespace tovan::agent {
struct ExtensionLoadResult;
}
namespace tovan::session_record {
struct Session;
}  // namespace tovan::session_record

namespace tovan::acp::server {

// {"recipe"?, "userRecipeValues"?, "extensionResults", "workingDir"}
[[nodiscard]] Json session_setup_meta(const session_record::Session& session,
                                       const std::vector<agent::ExtensionLoadResult>& results);

// Kept typed so the steps after the answer read the session's id from it.
struct SessionSetupAnswer {
  std::optional<std::string> session_id;  // none on a load, whose request names the session
  Json modes;
  std::optional<Json> config_options;
  Json meta;
  // {"sessionId"?, "modes", "configOptions"?, "_meta"}
  [[nodiscard]] Json to_value() const;
};

}  // namespace tovan::acp::server
