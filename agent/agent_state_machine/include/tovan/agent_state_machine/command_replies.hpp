#pragma once
// The two ways a slash command handled inside the state machine completes. Both hide the
// command message from the model (it stays in the user's history):
//  - a command reply answers the user alone and ends the turn;
//  - a command prompt hands the model a message the user does not see, and the turn goes on.

#include <string>
#include <string_view>

#include <tovan/state_machine/operation.hpp>

namespace tovan::agent_state_machine {

inline constexpr std::string_view kNoCommandMessageId = "Persisted slash command message has no id";

// The kickoff message, which must carry an id: "state machine conversation has no
// kickoff message" or "Persisted slash command message has no id".
Result<const conversation::Message*> command_message(const tovan::state_machine::Conversation& conversation);

// Shows the user the command message again with its new visibility, then `reply` as an
// answer only the user sees; the step hides the command and appends the shown reply. A
// `failure` marks the shown reply as the command's failure.
async::Task<tovan::state_machine::StepResult> reply_with_message(conversation::Message reply,
                                                                 const tovan::state_machine::Conversation& conversation,
                                                                 const tovan::state_machine::StepContext& context,
                                                                 std::optional<std::string> failure = {});
// The same with a new assistant message holding `text`.
async::Task<tovan::state_machine::StepResult> reply_to_command(std::string text,
                                                               const tovan::state_machine::Conversation& conversation,
                                                               const tovan::state_machine::StepContext& context);
// The same for an answer that says why the command could not do what it was asked: it is
// stored and shown like any answer, and a run without a terminal ends in failure on it.
async::Task<tovan::state_machine::StepResult> reply_failure_to_command(std::string text,
                                                                       const tovan::state_machine::Conversation& conversation,
                                                                       const tovan::state_machine::StepContext& context);

// Hides the command and appends `prompt` for the model only; nothing is shown.
tovan::state_machine::StepResult command_prompt(conversation::Message prompt,
                                                const tovan::state_machine::Conversation& conversation);

}  // namespace tovan::agent_state_machine
