#pragma once
// A user's answer to an extension's question, handed to the question through the session
// store's action-required manager, the one the waiting tool call asked on.

#include <expected>
#include <string>

#include "tovan/action_required/action_required_manager.hpp"

namespace tovan::session {
class SessionManager;
}

namespace tovan::tool_pipeline::elicitation {

// Delivers the answer, storing `response` in the session through the session store.
async::Task<std::expected<void, std::string>> deliver_elicitation_answer(
    const session::SessionManager& sessions, std::string session_id, std::string request_id, action_required::ElicitationAnswer answer,
    conversation::Message response);

}  // namespace tovan::tool_pipeline::elicitation
