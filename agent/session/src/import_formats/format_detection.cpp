// Which kind of session file a text is. The first line decides for the foreign kinds that
// open with a header; a whole-text object with a working folder is our own export; a
// Claude Code file may open with lines that carry no session id, so a few more are read.

#include "import_lines.hpp"
#include "tovan/json/json.hpp"

namespace tovan::session::import_formats {

namespace {

constexpr std::size_t kClaudeCodeScanLines = 5;

std::optional<ImportFormat> by_first_line(std::string_view line) {
  auto value = json::parse(line);
  if (!value || !value->is_object()) return std::nullopt;
  const Json& o = *value;
  const std::string* type = detail::text_at(o, "type");
  if (type && *type == "session_meta") return ImportFormat::Codex;
  if (type && *type == "session" && (o.contains("version") || (o.contains("cwd") && o.contains("id")))) {
    return ImportFormat::Pi;
  }
  if (o.contains("sessionId") && (o.contains("type") || o.contains("uuid"))) return ImportFormat::ClaudeCode;
  return std::nullopt;
}

}  // namespace

ImportFormat detect_format(std::string_view text) {
  const auto lines = detail::split_lines(text);
  std::string_view first;
  for (std::string_view line : lines) {
    if (!detail::is_blank(line)) {
      first = line;
      break;
    }
  }
  if (auto kind = by_first_line(first)) return *kind;

  if (auto whole = json::parse(text); whole && whole->is_object() &&
                                      (whole->contains("working_dir") || whole->contains("workingDir"))) {
    return ImportFormat::SessionJson;
  }

  std::size_t seen = 0;
  for (std::string_view line : lines) {
    if (detail::is_blank(line)) continue;
    if (++seen > kClaudeCodeScanLines) break;
    if (auto value = json::parse(line); value && value->is_object() && value->contains("sessionId")) {
      return ImportFormat::ClaudeCode;
    }
  }
  return ImportFormat::SessionJson;
}

std::string_view display_name(ImportFormat format) {
  switch (format) {
    case ImportFormat::SessionJson:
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

}  // namespace tovan::session::import_formats
