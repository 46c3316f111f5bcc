#pragma once
// The user messages stored after a session's last answer (a terminal's logged lines),
// taken out of the store to be sent.

#include <string>
#include <string_view>

#include "tovan/session/session_manager.hpp"
#include "tovan/session/session_storage.hpp"

namespace tovan::session {

// Oldest first, read and removed in one immediate transaction: exactly the rows returned
// are deleted, so a message stored meanwhile is either among them or stays. Rows of a
// role the conversation skips are neither taken nor a boundary.
Result<session_record::Conversation> take_trailing_user_messages(SessionStorage& store, std::string_view session_id);
// The same on the blocking pool.
Task<Result<session_record::Conversation>> take_trailing_user_messages(const SessionManager& manager, std::string session_id);

}  // namespace tovan::session
