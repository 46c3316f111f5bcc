/*
 * Takes a user's answer to an elicitation out of a message and passes it on to whoever asked.
 * first_elicitation_response finds the answer, submit_elicitation_response converts and delivers
 * it together with the user's message, and store_elicitation_message adds a message to the
 * session. The two treat failure differently: a failed delivery is logged and returned as an
 * error, while a failed save is only logged as a warning.
 */
#include "elicitation.hpp"

#include <fmt/format.h>

#include <tovan/agent/log_target.hpp>
#include <tovan/log/log.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/tool_pipeline/elicitation_delivery.hpp>

namespace tovan::agent {
namespace {

action_required::ElicitationAnswer answer_of(const conversation::ElicitationResponse& response) {
  switch (response.action) {
    case conversation::ElicitationAction::Accept:
      return action_required::ElicitationAnswer::accept(response.user_data);
    case conversation::ElicitationAction::Decline:
      return action_required::ElicitationAnswer::decline();
    case conversation::ElicitationAction::Cancel:
      // Cancel shares the return below the switch with any value outside the enumerators, so an
      // unknown action is never taken as consent.
      break;
  }
  return action_required::ElicitationAnswer::cancel();
}

}  // namespace

// Stops at the first response in content order and returns a copy; later responses in the same
// message are ignored. Other kinds of required action are passed over.
std::optional<conversation::ElicitationResponse> first_elicitation_response(const conversation::Message& message) {
  for (const auto& item : message.content) {
    if (const auto* action = std::get_if<conversation::ActionRequired>(&item)) {
      if (const auto* response = std::get_if<conversation::ElicitationResponse>(&action->data)) {
        return *response;
      }
    }
  }
  return std::nullopt;
}

async::Task<Result<void>> submit_elicitation_response(Agent& agent, std::string session_id,
                                                      conversation::ElicitationResponse response,
                                                      conversation::Message user_message) {
  std::string request_id = response.id;
  action_required::ElicitationAnswer answer = answer_of(response);
  auto delivered = co_await tool_pipeline::elicitation::deliver_elicitation_answer(
      *agent.sessions(), std::move(session_id), std::move(request_id), std::move(answer),
      std::move(user_message));
  if (!delivered) {
    std::string text = fmt::format("Failed to submit elicitation response: {}", delivered.error());
    log::error(kLogTarget, text);
    co_return std::unexpected(Error(std::move(text)));
  }
  co_return Result<void>{};
}

async::Task<conversation::Message> store_elicitation_message(Agent& agent, std::string session_id, conversation::Message message) {
  // The id is set before the copy is made, so the stored message and the returned one match by id.
  message = std::move(message).ensure_id();
  conversation::Message copy = message;
  auto stored = co_await agent.sessions()->add_message(std::move(session_id), std::move(copy));
  if (!stored) {
    log::warn(kLogTarget, fmt::format("Failed to save elicitation message to session: {}", stored.error().message));
  }
  // Returned whether or not the save worked, so the caller can still show the message.
  co_return message;
}

}  // namespace tovan::agent
