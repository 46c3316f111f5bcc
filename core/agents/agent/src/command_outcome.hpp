#pragma once
// What the reply entry stores for a slash command's outcome, and which commands rewrite
// the stored history.

#include <optional>
#include <string>
#include <string_view>

#include <tovan/agent/agent_event.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/base/error.hpp>
#include <tovan/session/session_manager.hpp>

namespace tovan::agent {

struct StoredCommandOutcome {
  // The command's own answer, stored and to be shown; none for a prompt command, whose
  // text goes on to the model.
  std::optional<Message> answer;
};

// An answer: the command line and the answer are stored for the user only. A prompt:
// the command line for the user only, then the prompt for the model only.
async::Task<Result<StoredCommandOutcome>> store_command_outcome(session::SessionManager& sessions,
                                                               std::string session_id, Message user, Message outcome);

// The failure's text, shown once and stored nowhere.
[[nodiscard]] ReplyStream command_failure_stream(const async::Executor& ex, const Error& error);

// "/compact", "/summarize", "/clear" and "Please compact this conversation", blanks around
// them allowed.
[[nodiscard]] bool history_changing_command(std::string_view text);

}  // namespace tovan::agent
