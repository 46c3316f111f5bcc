// The import of any session file: a foreign file is converted, our own export is read as
// it is (the record reader takes the older flat token counters too).

#include "tovan/session/import_formats.hpp"
#include "tovan/session/session_storage.hpp"

namespace tovan::session::import_formats {

std::expected<std::string, std::string> to_session_json(std::string_view text) {
  switch (detect_format(text)) {
    case ImportFormat::ClaudeCode:
      return convert_claude_code(text);
    case ImportFormat::Codex:
      return convert_codex(text);
    case ImportFormat::Pi:
      return convert_pi(text);
    case ImportFormat::SessionJson:
      break;
  }
  return std::string(text);
}

}  // namespace tovan::session::import_formats
