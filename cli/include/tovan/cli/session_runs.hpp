#pragma once
// The two steps around a conversation run from the command line: which stored session
// it works on, and the usage counters logged when it ends.

#include <chrono>
#include <optional>
#include <string>

#include "tovan/async/spawn.hpp"
#include "tovan/base/error.hpp"
#include "tovan/cli_definition/option_groups.hpp"
#include "tovan/provider/provider.hpp"
#include "tovan/session_builder/build_options.hpp"

namespace tovan::session {
class SessionManager;
}

namespace tovan::cli {

// The stored session a run works on: an existing one, or the new one the session build
// makes once the provider is known; neither when the run keeps no session.
struct SessionChoice {
  std::optional<std::string> session_id;
  std::optional<session_builder::NewSession> new_session;
};

async::Task<Result<SessionChoice>> resolve_session_id(const session::SessionManager& manager,
                                                      std::optional<cli_definition::Identifier> identifier, bool resume,
                                                      bool no_session);

// "Session completed", "Session duration" and, with tokens counted, "Session tokens", as
// counters of target tovan_cli::cli. A session that cannot be loaded counts as empty.
async::Task<void> log_session_completion(const session::SessionManager& manager, std::string session_id,
                                         std::chrono::steady_clock::time_point start, std::string session_type,
                                         bool success);

}  // namespace tovan::cli
