/*
 * Turns the outcome of a slash command into a conversation step. Both routes locate the turn's
 * kickoff message and hide it from the model while the user keeps seeing it. A reply is emitted
 * for the user only and ends the turn, whereas a prompt is appended for the model only and leaves
 * the turn open.
 */
#include "tovan/agent_state_machine/command_replies.hpp"

#include <tovan/state_machine/conversation.hpp>
#include "tovan/base/try.hpp"

namespace tovan::agent_state_machine {

namespace sm = tovan::state_machine;
using conversation::Message;
using sm::Conversation;
using sm::Step;
using sm::StepContext;
using sm::StepResult;

// The pointer refers into `conversation`, so it is good only while that stays alive and unchanged.
// The id is checked here because the callers dereference it unchecked to address their visibility
// edit.
Result<const conversation::Message*> command_message(const Conversation& conversation) {
  auto index = sm::conversation::kickoff_index(conversation);
  if (!index) {
    return std::unexpected(Error(std::string(sm::conversation::kNoKickoffMessage)));
  }
  const conversation::Message& kickoff = conversation[*index];
  if (!kickoff.id) {
    return std::unexpected(Error(std::string(kNoCommandMessageId)));
  }
  return &kickoff;
}

namespace {

sm::StepItem hide(const std::string& id) {
  return sm::item::Conversation{sm::edit::SetVisibility{id, true, false}};
}

}  // namespace

// The task keeps references to `conversation` and `context` across its suspensions, so both must
// outlive it. Without a usable kickoff message it fails before anything is emitted.
async::Task<StepResult> reply_with_message(conversation::Message reply, const Conversation& conversation,
                                           const StepContext& context, std::optional<std::string> failure) {
  TOVAN_CO_TRY(auto kickoff, command_message(conversation));
  conversation::Message hidden = *kickoff;
  hidden.metadata.user_visible = true;
  hidden.metadata.agent_visible = false;
  // Copied out before `hidden` is moved into the emit call, since the edit below still needs it.
  const std::string id = *hidden.id;
  co_await context.emit_message(std::move(hidden));

  reply.metadata.user_visible = true;
  reply.metadata.agent_visible = false;
  // The step stores the message that the emit call hands back, not the one passed in.
  conversation::Message shown = co_await context.emit_message(std::move(reply), std::move(failure));

  Step step;
  step.items.push_back(hide(id));
  step.items.push_back(sm::item::Conversation{sm::edit::Append{std::move(shown)}});
  step.ends_turn = true;
  co_return std::optional<Step>(std::move(step));
}

async::Task<StepResult> reply_to_command(std::string text, const Conversation& conversation,
                                         const StepContext& context) {
  conversation::Message reply = conversation::Message::assistant().with_text(std::move(text));
  co_return co_await reply_with_message(std::move(reply), conversation, context);
}

async::Task<StepResult> reply_failure_to_command(std::string text, const Conversation& conversation,
                                                 const StepContext& context) {
  // Copied before the move below, so the same text serves as the visible reply and as the failure.
  std::optional<std::string> failure = text;
  conversation::Message reply = conversation::Message::assistant().with_text(std::move(text));
  co_return co_await reply_with_message(std::move(reply), conversation, context, std::move(failure));
}

// Emits nothing itself: both changes travel in the returned step, and `ends_turn` is left
// untouched so the model can act on the prompt.
StepResult command_prompt(conversation::Message prompt, const Conversation& conversation) {
  TOVAN_TRY(auto kickoff, command_message(conversation));
  prompt.metadata.user_visible = false;
  prompt.metadata.agent_visible = true;
  Step step;
  step.items.push_back(hide(*(kickoff)->id));
  step.items.push_back(sm::item::Conversation{sm::edit::Append{std::move(prompt)}});
  return std::optional<Step>(std::move(step));
}

}  // namespace tovan::agent_state_machine
