#pragma once
// Finding a user or scheduled session by its name or id without listing every session:
// a listing reads each session's messages for its counts and order.

#include <string>
#include <string_view>
#include <vector>

#include "tovan/session/session_manager.hpp"
#include "tovan/session/session_storage.hpp"

namespace tovan::session {

// The ids of the user and scheduled sessions whose shown name (its description when the
// name is empty) or id is `name`, in no particular order.
Result<std::vector<std::string>> sessions_named(SessionStorage& store, std::string_view name);
// The same on the store's read lane.
Task<Result<std::vector<std::string>>> sessions_named(const SessionManager& manager, std::string name);

}  // namespace tovan::session
