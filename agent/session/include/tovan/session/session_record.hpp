#pragma once
// The JSON form of a session record: all 24 members in field order on writing (absent
// values as null), read leniently through the strict JSON layer (unknown members skipped,
// `description` standing for `name`, the array form accepted). Export, import, legacy
// session files and the JSON session listing all use it.

#include <string>
#include <string_view>

#include "tovan/json/json.hpp"
#include "tovan/session/error.hpp"
#include "tovan/session_record/session.hpp"

namespace tovan::session {

// From text or a value in memory; from text every error carries its line and column.
[[nodiscard]] json::Result<session_record::Session> decode_session(const json::Node& node);
// The whole text must be one record; only white space may follow it.
[[nodiscard]] json::Result<session_record::Session> session_from_json_text(std::string_view text);
[[nodiscard]] json::Result<session_record::Session> session_from_json(const Json& value);

// How a cost that is not a finite number goes into the value: null, as JSON text needs,
// or kept, for a writer that has words for it.
enum class NonFinite { null, kept };

// Fails only on a working folder that is not UTF-8: "path contains invalid UTF-8 characters".
[[nodiscard]] Result<Json> session_to_value(const session_record::Session& session, NonFinite non_finite = NonFinite::null);
[[nodiscard]] Result<std::string> session_to_json_text(const session_record::Session& session,
                                                       json::Layout layout = json::Layout::compact);
// Indented, two spaces per level: the export form.
[[nodiscard]] inline Result<std::string> session_to_pretty_json(const session_record::Session& session) {
  return session_to_json_text(session, json::Layout::pretty);
}

// The timestamp text the record reader takes: RFC 3339, also with a space or "t" before
// the time, "UTC" for the offset, the minus sign U+2212, or an offset without a colon.
[[nodiscard]] json::Result<SystemTime> parse_record_time(std::string_view text);

}  // namespace tovan::session
