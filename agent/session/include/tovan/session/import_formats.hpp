#pragma once
// Session files of other coding agents (Claude Code, Codex, Pi) turned into this
// program's session JSON, and the recognition of which kind a file is. Plain functions of
// their input: the store's import reads the result; nothing here writes to the store.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/time.hpp"
#include "tovan/conversation/message.hpp"
#include "tovan/json/document.hpp"
#include "tovan/session_record/session.hpp"

namespace tovan::session::import_formats {

enum class ImportFormat { SessionJson, ClaudeCode, Codex, Pi };

// Never fails: a text that fits no foreign kind is this program's own export.
[[nodiscard]] ImportFormat detect_format(std::string_view text);
// "tovan", "Claude Code", "Codex", "Pi": the name a user is shown.
[[nodiscard]] std::string_view display_name(ImportFormat format);

// The session-export JSON text for any import text; only the foreign converters fail,
// with a text that begins with the format's name.
[[nodiscard]] std::expected<std::string, std::string> to_session_json(std::string_view text);

[[nodiscard]] std::expected<std::string, std::string> convert_claude_code(std::string_view text);
[[nodiscard]] std::expected<std::string, std::string> convert_codex(std::string_view text);
[[nodiscard]] std::expected<std::string, std::string> convert_pi(std::string_view text);

// What a converter gathered from a foreign file.
struct ImportedSession {
  std::string id;
  std::string working_dir;
  std::string name;
  SystemTime created_at{};
  SystemTime updated_at{};
  conversation::Usage usage;
  std::optional<double> accumulated_cost;
  std::vector<conversation::Message> messages;
};

// The first non-blank line of the text, trimmed, cut to 80 characters with "...".
[[nodiscard]] std::string session_title(std::string_view text);
// The session object in export form; takes the record's messages.
[[nodiscard]] Json session_json(ImportedSession&& session);

}  // namespace tovan::session::import_formats
