#pragma once
// What the reply entry stores for a slash command's outcome, what it passes on while the
// command runs, and which commands rewrite the stored history.

#include <optional>
#include <string>
#include <string_view>

#include <tovan/async/spawn.hpp>
#include <tovan/base/error.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/reply_stream/agent_event.hpp>

namespace tovan::agent {

struct StoredCommandOutcome {
  // The command's own answer, stored and to be shown; none for a prompt command, whose
  // text goes on to the model.
  std::optional<conversation::Message> answer;
};

// An answer: the command line and the answer are stored for the user only. A prompt:
// the command line for the user only, then the prompt for the model only.
async::Task<Result<StoredCommandOutcome>> store_command_outcome(session::SessionManager& sessions,
                                                               std::string session_id, conversation::Message user, conversation::Message outcome);

// The failure's text, shown once and stored nowhere.
[[nodiscard]] conversation::Message command_failure_message(const Error& error);

// Whether the text may name a command: it starts with "/" (blanks before it allowed) or is
// the compaction sentence.
[[nodiscard]] bool may_be_command_text(std::string_view text);

// What a command shows while it runs and stores nowhere: a message of system
// notifications only (the doctor's progress lines). The rest of what a command's step
// shows is its outcome, which the reply entry stores and shows itself.
[[nodiscard]] bool passing_notice(const reply_stream::AgentEvent& event);

// "/compact", "/summarize", "/clear" and "Please compact this conversation", blanks around
// them allowed.
[[nodiscard]] bool history_changing_command(std::string_view text);

// "/goal" or "/grind" with a goal to work toward: arguments that are not "off", "none"
// or "clear".
[[nodiscard]] bool is_goal_command(std::string_view text);
// The trimmed text after the command word's first blank; empty when there is none.
[[nodiscard]] std::string command_arguments(std::string_view text);

}  // namespace tovan::agent
