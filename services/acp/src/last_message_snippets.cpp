/*
 * Gives each listed session a snippet from its recent messages, fetched for all ids in one call.
 */
#include "tovan/acp/last_message_snippets.hpp"

#include <tovan/acp/session_list.hpp>
#include <tovan/session/session_storage.hpp>

namespace tovan::acp::server {

tovan::Result<void> attach_last_message_snippets(session::SessionStorage& storage,
                                                 std::vector<session_record::Session>& sessions) {
  std::vector<std::string> ids;
  ids.reserve(sessions.size());
  for (const auto& s : sessions) ids.push_back(s.id);
  auto newest = storage.newest_messages(ids, kSnippetDepth);
  // Returning before the loop leaves the sessions as they were.
  if (!newest) return std::unexpected(tovan::Error(newest.error().message));
  for (auto& s : sessions) {
    // Cleared first, so a session without a usable message keeps no old snippet.
    s.last_message_snippet.reset();
    auto it = newest->find(s.id);
    if (it == newest->end()) continue;
    for (const auto& message : it->second) {
      if (auto snippet = snippet_from_message(message)) {
        s.last_message_snippet = std::move(*snippet);
        break;
      }
    }
  }
  return {};
}

}  // namespace tovan::acp::server
