// Which kind of session file a text is. The first line decides for the foreign kinds that
// open with a header; a whole-text object with a working folder is our own export; a
// Claude Code file may open with lines that carry no session id, so a few more are read.

#include "import_lines.hpp"

#include "../conversation_spans.hpp"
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

// Whether the whole text is a JSON object with a working folder. An export's conversation
// is read a message at a time, as its import reads it, so that it is never built whole.
bool is_own_export(std::string_view text) {
  const auto has_folder = [](const Json& v) {
    return v.is_object() && (v.contains("working_dir") || v.contains("workingDir"));
  };
  const auto spans = session::detail::conversation_spans(text);
  if (!spans) {
    auto whole = json::parse(text);
    return whole && has_folder(*whole);
  }
  std::string outer;
  outer.append(text.substr(0, spans->open)).append("[]").append(text.substr(spans->close));
  auto rest = json::parse(outer);
  if (!rest || !has_folder(*rest)) return false;
  for (const std::string_view message : spans->messages) {
    if (!json::parse(message, session::detail::kMessageDepth)) return false;
  }
  return true;
}

}  // namespace

ImportFormat detect_format(std::string_view text) {
  // The lines are walked as needed: an export can have millions of them.
  std::size_t at = 0;
  const auto next_line = [&]() -> std::optional<std::string_view> {
    if (at > text.size()) return std::nullopt;
    const auto end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? text.size() + 1 : end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  };
  std::string_view first;
  while (const auto line = next_line()) {
    if (!detail::is_blank(*line)) {
      first = *line;
      break;
    }
  }
  if (auto kind = by_first_line(first)) return *kind;

  if (is_own_export(text)) return ImportFormat::SessionJson;

  at = 0;
  std::size_t seen = 0;
  while (const auto line = next_line()) {
    if (detail::is_blank(*line)) continue;
    if (++seen > kClaudeCodeScanLines) break;
    if (auto value = json::parse(*line); value && value->is_object() && value->contains("sessionId")) {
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
