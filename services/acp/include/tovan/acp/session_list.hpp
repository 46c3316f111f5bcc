#pragma once
// One page of a client's stored sessions: the filters of a "session/list" request, the
// cursor that binds a next page to them, and the entries.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <tovan/acp_protocol/errors.hpp>
#include <tovan/session/session_storage.hpp>
#include <tovan/session_record/session.hpp>

namespace tovan::acp::server {

inline constexpr std::size_t kSessionPageSize = 50;

struct SessionListFilters {
  std::optional<std::string> cwd;
  std::vector<session_record::SessionType> types;
  std::optional<std::string> query;
};

// "query", trimmed; blank counts as none.
[[nodiscard]] std::expected<std::optional<std::string>, acp_protocol::Error> search_query_from_meta(const std::optional<Json>& meta);
// "types": user, scheduled, acp unless given.
[[nodiscard]] std::expected<std::vector<session_record::SessionType>, acp_protocol::Error> session_types_from_meta(
    const std::optional<Json>& meta);
// "tovan.includeLastMessageSnippet".
[[nodiscard]] std::expected<bool, acp_protocol::Error> include_last_message_snippet(const std::optional<Json>& meta);

// The SHA-256 of the filters, base64url without padding.
[[nodiscard]] std::string session_list_filter_hash(const SessionListFilters& filters);
[[nodiscard]] std::string encode_session_list_cursor(const session::SessionListCursor& position,
                                                     const SessionListFilters& filters);
// "malformed session list cursor", or "session list cursor does not match filters".
[[nodiscard]] std::expected<session::SessionListCursor, acp_protocol::Error> decode_session_list_cursor(
    std::string_view cursor, const SessionListFilters& filters);

// The preview of a message: its user-visible text in one line, at most 128 characters
// (then cut and ended with "…"); none for a hidden message or one without such text.
[[nodiscard]] std::optional<std::string> snippet_from_message(const conversation::Message& message);

// What a listed or forked session carries under "_meta".
[[nodiscard]] Json session_list_meta(const session_record::Session& session);
// One `SessionInfo` of the answer.
[[nodiscard]] Json session_info_from_session(const session_record::Session& session);

}  // namespace tovan::acp::server
