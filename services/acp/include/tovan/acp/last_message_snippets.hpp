#pragma once
// The previews of a page of listed sessions, read with one statement for the whole page:
// each session's newest message, among its few newest, that has text the user sees.

#include <vector>

#include <tovan/base/error.hpp>
#include <tovan/session_record/session.hpp>

namespace tovan::session {
class SessionStorage;
}

namespace tovan::acp::server {

// How many of a session's newest messages are looked at.
inline constexpr std::size_t kSnippetDepth = 8;

// Sets every session's `last_message_snippet` (none when it has no such message). Blocks:
// run it off the runtime's threads. A store failure changes no session.
[[nodiscard]] tovan::Result<void> attach_last_message_snippets(session::SessionStorage& storage,
                                                              std::vector<session_record::Session>& sessions);

}  // namespace tovan::acp::server
