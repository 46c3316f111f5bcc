#include "session_markdown.hpp"

#include <nlohmann/json.hpp>

#include "tovan/markdown_export/tool_response_markdown.hpp"

namespace tovan::cli::commands::session {

namespace {

using Json = nlohmann::ordered_json;

void append_item(std::string& out, const conversation::MessageContent& item) {
  if (const auto* text = std::get_if<conversation::TextContent>(&item)) {
    out += text->text;
    out += "\n\n";
  } else if (const auto* request = std::get_if<conversation::ToolRequest>(&item)) {
    if (!request->tool_call) return;
    out += "**Tool call:** `" + request->tool_call->name + "`\n\n";
    if (request->tool_call->arguments && !request->tool_call->arguments->empty()) {
      out += "```json\n" + request->tool_call->arguments->dump(2) + "\n```\n\n";
    }
  } else if (const auto* response = std::get_if<conversation::ToolResponse>(&item)) {
    out += markdown_export::tool_response_to_markdown(response->tool_result);
    out += "\n\n";
  }
}

}  // namespace

std::string export_session_to_markdown(const std::vector<conversation::Message>& messages, std::string_view name) {
  std::string out = "# " + std::string(name) + "\n\n";
  for (const auto& message : messages) {
    out += message.role == conversation::Role::User ? "### User:\n\n" : "### Assistant:\n\n";
    for (const auto& item : message.content) append_item(out, item);
  }
  while (out.ends_with("\n")) out.pop_back();
  return out;
}

ImportFormat detect_import_format(std::string_view text) {
  // A whole-file object is an export of ours or one transcript line; a transcript is
  // JSON lines, so its first line decides.
  Json first = Json::parse(text, nullptr, false);
  if (first.is_discarded()) {
    const auto end = text.find('\n');
    first = Json::parse(text.substr(0, end), nullptr, false);
  }
  if (!first.is_object()) return ImportFormat::Tovan;
  if (first.contains("working_dir")) return ImportFormat::Tovan;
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
