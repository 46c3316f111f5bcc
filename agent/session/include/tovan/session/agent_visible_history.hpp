#pragma once
// Whether the model has seen anything of a stored session, asked without loading its
// history: the messages are read one at a time up to the first the model sees.

#include <optional>
#include <string>
#include <string_view>

#include "tovan/session/session_manager.hpp"
#include "tovan/session/session_storage.hpp"

namespace tovan::session {

// In stored order; false for a session with no rows (`conversation::has_agent_visible_content`).
Result<bool> has_agent_visible_message(SessionStorage& store, std::string_view session_id);
// The same on the blocking pool.
Task<Result<bool>> has_agent_visible_message(const SessionManager& manager, std::string session_id);

// The last stored message that is not a turn's context, read from the end without loading
// the history; nothing for a session without one.
Result<std::optional<conversation::Message>> last_message_of_turn(SessionStorage& store, std::string_view session_id);
// The same on the blocking pool.
Task<Result<std::optional<conversation::Message>>> last_message_of_turn(const SessionManager& manager,
                                                                      std::string session_id);

}  // namespace tovan::session
