#pragma once
// Which stored session the terminal session works on: a new hidden one, the given one or
// the most recent user session; and, on resume, the current folder reconciled with the
// folder the session was started in.

#include <memory>
#include <string>

#include <tovan/provider/provider.hpp>
#include <tovan/session_builder/build_options.hpp>

#include "tovan/async/task.hpp"

namespace tovan::output {
class TerminalPrompts;
}

namespace tovan::session {
class SessionManager;
}

namespace tovan::session_builder {

// Whether the build makes a session (a hidden one, or the new one asked for) rather than
// opening a stored one.
[[nodiscard]] bool makes_new_session(const SessionBuildOptions& options);

[[nodiscard]] async::Task<BuildResult<std::string>> resolve_session_id(const SessionBuildOptions& options,
                                                                                   const session::SessionManager& sessions,
                                                                                   provider::TovanMode mode);

// On a different folder: a warning when not interactive, else the question whether to go
// back to the session's folder (which may change the process's current folder). A
// missing folder or a failed change is reported and the build goes on.
[[nodiscard]] async::Task<BuildResult<void>> check_working_directory(const session::SessionManager& sessions,
                                                                                 std::string session_id,
                                                                                 bool interactive,
                                                                                 output::TerminalPrompts& prompts);

}  // namespace tovan::session_builder
