#pragma once
// Questions an extension asks the user while one of its tools runs: the messages that
// carry them into the conversation, and the user's answers coming back.

#include <optional>
#include <string>

#include <tovan/agent/agent.hpp>

namespace tovan::agent {

// The first elicitation answer among the message's items.
std::optional<conversation::ElicitationResponse> first_elicitation_response(const conversation::Message& message);

// Hands the answer to the waiting question and stores `user_message` in the session.
// Fails (logged at ERROR) with "Failed to submit elicitation response: {}".
async::Task<Result<void>> submit_elicitation_response(Agent& agent, std::string session_id,
                                                      conversation::ElicitationResponse response,
                                                      conversation::Message user_message);

// Gives the question's message an id and stores it; a failed store is only logged.
async::Task<conversation::Message> store_elicitation_message(Agent& agent, std::string session_id, conversation::Message message);

}  // namespace tovan::agent
