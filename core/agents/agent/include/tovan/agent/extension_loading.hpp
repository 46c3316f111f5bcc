#pragma once
// Starting a session's recorded extensions in its agent: all at once, each failure
// reported by name while the others go on, and the state recorded on the session when
// something started.

#include <optional>
#include <string>
#include <vector>

#include <tovan/agent/agent.hpp>
#include <tovan/extension/extension_config.hpp>
#include <tovan/session/session.hpp>

namespace tovan::agent {

struct ExtensionLoadResult {
  std::string name;
  bool success = false;
  std::optional<std::string> error;  // the start failure's display text
};

// One extension: skipped when one of that name is loaded already.
async::Task<ExtensionLoadResult> load_extension_for_session(std::shared_ptr<Agent> agent,
                                                            extension::ExtensionConfig config, std::string session_id);

// Every extension recorded on the session, concurrently; results in configuration order.
// Stdio and HTTP extensions are set aside when the provider runs its own tools.
async::Task<std::vector<ExtensionLoadResult>> load_extensions_from_session(std::shared_ptr<Agent> agent,
                                                                           session::Session session);

}  // namespace tovan::agent
