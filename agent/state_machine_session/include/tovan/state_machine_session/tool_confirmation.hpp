#pragma once
// How the user's answer to a state-machine confirmation request reaches the turn: as a
// hidden user message in the session, which the tool-approval operation reads when the
// machine runs again. Nothing waits on it; the turn's coordinator only learns that the
// answer was stored.

#include <string>

#include <tovan/base/error.hpp>
#include <tovan/conversation/message.hpp>
#include <tovan/session/session_manager.hpp>
// Read before this library's `session` namespace opens, whose name the driver's headers
// would otherwise take for the session store's.
#include <tovan/state_machine/operation.hpp>

namespace tovan::state_machine_session {

// The stored answer: a user message seen by neither the user nor the model, holding one
// confirmation response.
[[nodiscard]] tovan::conversation::Message tool_confirmation_answer(std::string request_id,
                                                                    tovan::conversation::Permission permission);

// Appends the answer to the session's current turn. `permission` is stored as given (the
// caller maps cancel to deny_once). The same answer again stores nothing. Errors, in the
// order they are checked: the store's; "Session {id} has no conversation"; no kickoff
// message; "Tool request {id} is not awaiting confirmation in session {session}"; "Tool
// request {id} already has a different confirmation decision"; "Tool request {id}
// already has a response".
async::Task<Result<>> record_tool_confirmation(const tovan::session::SessionManager& store, std::string session_id,
                                               std::string request_id, tovan::conversation::Permission permission);

}  // namespace tovan::state_machine_session
