/*
 * Turns an answer into a message appended to the session, after checking it against what is
 * already stored. The requests, decisions and responses are read from the current turn's slice of
 * the conversation on each call, so no state is kept here between calls.
 */
#include "tovan/state_machine_session/tool_confirmation.hpp"

#include <tovan/state_machine/conversation.hpp>

#include "tovan/base/try.hpp"

namespace tovan::state_machine_session {

namespace conv = tovan::conversation;

conv::Message tool_confirmation_answer(std::string request_id, conv::Permission permission) {
  conv::Message answer = conv::Message::user().with_content(
      conv::ActionRequired{conv::ToolConfirmationResponse{.id = std::move(request_id), .permission = permission}});
  answer.metadata.user_visible = false;
  answer.metadata.agent_visible = false;
  return answer;
}

async::Task<Result<>> record_tool_confirmation(const tovan::session::SessionManager& store, std::string session_id,
                                               std::string request_id, conv::Permission permission) {
  auto loaded = co_await store.get_session(session_id, true);
  if (!loaded) {
    co_return std::unexpected(tovan::session::to_error(loaded.error()));
  }
  if (!loaded->conversation) {
    co_return std::unexpected(Error("Session " + session_id + " has no conversation"));
  }
  TOVAN_CO_TRY(auto turn, state_machine::conversation::kickoff_slice(*loaded->conversation));
  const state_machine::conversation::ToolCallAnswers answers = state_machine::conversation::tool_call_answers(turn);
  // Only requests of the current turn count; one left over from an earlier turn is refused.
  if (!answers.confirmation_requested_ids.contains(request_id)) {
    co_return std::unexpected(
        Error("Tool request " + request_id + " is not awaiting confirmation in session " + session_id));
  }
  // Checked ahead of the tool's response, so repeating the same decision still succeeds after the
  // tool has responded, while a different decision is reported as a conflict.
  if (auto decided = answers.confirmation_responses.find(request_id); decided != answers.confirmation_responses.end()) {
    if (decided->second == permission) {
      co_return Result<>{};
    }
    co_return std::unexpected(Error("Tool request " + request_id + " already has a different confirmation decision"));
  }
  if (answers.responded_ids.contains(request_id)) {
    co_return std::unexpected(Error("Tool request " + request_id + " already has a response"));
  }
  // The ids are moved only here, because the error texts above still need them.
  auto added = co_await store.add_message(std::move(session_id), tool_confirmation_answer(std::move(request_id), permission));
  if (!added) {
    co_return std::unexpected(tovan::session::to_error(added.error()));
  }
  co_return Result<>{};
}

}  // namespace tovan::state_machine_session
