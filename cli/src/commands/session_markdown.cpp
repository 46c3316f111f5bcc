/*
 * Sorts the text of a session file into one of four formats by looking at the keys of a single
 * JSON object, and gives each format its display name. Parsing never throws here: unreadable input
 * falls through to the Tovan format.
 */
#include "session_markdown.hpp"

#include <nlohmann/json.hpp>


namespace tovan::cli::commands::session {

namespace {
using Json = nlohmann::ordered_json;
}  // namespace

ImportFormat detect_import_format(std::string_view text) {
  // A whole-file object is an export of ours or one transcript line; a transcript is
  // JSON lines, so its first line decides.
  Json first = Json::parse(text, nullptr, false);
  if (first.is_discarded()) {
    const auto end = text.find('\n');
    // Without a newline, find returns npos and the whole text is parsed again, to be discarded as
    // before.
    first = Json::parse(text.substr(0, end), nullptr, false);
  }
  if (!first.is_object()) return ImportFormat::Tovan;
  // Tested first, so an object with this key counts as Tovan even if it also has "sessionId".
  if (first.contains("working_dir")) return ImportFormat::Tovan;
  // A missing or non-string "type" becomes empty text, so the get cannot throw.
  const auto type = first.value("type", Json()).is_string() ? first["type"].get<std::string>() : std::string();
  if (first.contains("sessionId") || first.contains("uuid")) return ImportFormat::ClaudeCode;
  if (type == "session_meta" || (first.contains("payload") && !type.empty())) return ImportFormat::Codex;
  if (type == "session" && first.contains("cwd") && first.contains("version")) return ImportFormat::Pi;
  return ImportFormat::Tovan;
}

std::string_view import_format_name(ImportFormat format) {
  switch (format) {
    case ImportFormat::Tovan:
      return "tovan";
    case ImportFormat::ClaudeCode:
      return "Claude Code";
    case ImportFormat::Codex:
      return "Codex";
    case ImportFormat::Pi:
      return "Pi";
  }
  return "tovan";
}

}  // namespace tovan::cli::commands::session
