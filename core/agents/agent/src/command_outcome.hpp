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

// "/goal" or "/grind" with a goal to work toward: arguments that are not "off", "none"
// or "clear".
[[nodiscard]] bool is_goal_command(std::string_view text);
// The trimmed text after the command word's first blank; empty when there is none.
[[nodiscard]] std::string command_arguments(std::string_view text);

}  // namespace tovan::agent
