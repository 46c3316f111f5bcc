#pragma once
// The kind of a session file offered for import.

#include <string>
#include <string_view>
#include <vector>

#include "tovan/conversation/message.hpp"

namespace tovan::cli::commands::session {

enum class ImportFormat { Tovan, ClaudeCode, Codex, Pi };

// Decided from the keys of the first JSON object in the text; tovan's own export when
// nothing else fits.
[[nodiscard]] ImportFormat detect_import_format(std::string_view text);
// "tovan", "Claude Code", "Codex", "Pi".
[[nodiscard]] std::string_view import_format_name(ImportFormat format);

}  // namespace tovan::cli::commands::session
