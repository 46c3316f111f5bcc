/*
 * Cleans what a model sent back before it enters the conversation: tool call IDs, tool arguments
 * and reasoning summaries. Stripping Unicode tags can make two different strings equal, so the ID
 * and argument functions check for duplicates after stripping and return an error on a clash.
 */
#include "tovan/conversation/sanitize.hpp"
#include "tovan/wire_formats/openai_responses_request.hpp"

namespace tovan::wire_formats::openai_responses {

using namespace tovan::provider;

// The caller must pass the same seen set for all the calls that have to stay distinct, since it is
// the only memory between them.
std::expected<std::string, std::string> sanitize_tool_call_id(std::string_view id, ToolCallIds& seen) {
  std::string clean = conversation::strip_unicode_tags(id);
  if (!seen.insert(clean).second) {
    return std::unexpected(std::string("Responses tool calls contain duplicate ID after Unicode tag sanitization"));
  }
  return clean;
}

// Recurses through arrays and objects; numbers, booleans and null come back unchanged. The first
// error ends the walk and the partly moved value is dropped.
std::expected<Json, std::string> sanitize_tool_arguments(Json value) {
  if (value.is_string()) return Json(conversation::strip_unicode_tags(value.get_ref<const std::string&>()));
  if (value.is_array()) {
    for (auto& element : value) {
      auto clean = sanitize_tool_arguments(std::move(element));
      if (!clean) return clean;
      element = std::move(*clean);
    }
    return value;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (auto& [key, member] : value.items()) {
      std::string clean_key = conversation::strip_unicode_tags(key);
      // Without this check the assignment below would silently overwrite the earlier member.
      if (out.contains(clean_key)) {
        return std::unexpected(
            std::string("Responses tool arguments contain duplicate key after Unicode tag sanitization"));
      }
      auto clean = sanitize_tool_arguments(std::move(member));
      if (!clean) return clean;
      out[clean_key] = std::move(*clean);
    }
    return out;
  }
  return value;
}

// Empty or unparseable text becomes {}, so an error from here means a key clash.
std::expected<Json, std::string> parse_tool_arguments(std::string_view text) {
  if (text.empty()) return Json::object();
  auto parsed = parse_strict(text);
  if (!parsed) return Json::object();
  return sanitize_tool_arguments(std::move(*parsed));
}

std::optional<conversation::MessageContent> reasoning_summary_to_thinking(const std::vector<std::string>& summary) {
  std::string joined;
  for (std::size_t i = 0; i < summary.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += conversation::sanitize_unicode_text(summary[i]);
  }
  if (joined.empty()) return std::nullopt;
  return conversation::thinking_content(std::move(joined), "");
}

}  // namespace tovan::wire_formats::openai_responses
