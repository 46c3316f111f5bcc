/*
 * Builds small JSON and text pieces for chat messages: text parts, notes that stand in for
 * documents that were not sent, and function tool calls.
 */
#include "tovan/wire_formats/chat_message_parts.hpp"

#include <fmt/format.h>

#include "tovan/wire_formats/tools.hpp"

namespace tovan::wire_formats {

using namespace tovan::provider;

Json text_part(std::string text) {
  Json p = Json::object();
  p["type"] = "text";
  p["text"] = std::move(text);
  return p;
}

std::string document_note(const conversation::DocumentContent& doc, std::string_view reason) {
  if (doc.name) return fmt::format("[document \"{}\" ({}) not sent: {}]", *doc.name, doc.mime_type, reason);
  return fmt::format("[document ({}) not sent: {}]", doc.mime_type, reason);
}

// A call that could not be parsed still gets an entry under its id, with a placeholder name and
// empty arguments.
Json tool_call_object(const conversation::ToolRequest& request) {
  Json call = Json::object();
  call["id"] = request.id;
  call["type"] = "function";
  Json fn = Json::object();
  if (!request.tool_call) {
    fn["name"] = "unparseable_tool_call";
    fn["arguments"] = "{}";
    call["function"] = std::move(fn);
    return call;
  }
  fn["name"] = sanitize_function_name(request.tool_call->name);
  // Arguments are sent as a string of JSON, not as a nested object; missing or non-object
  // arguments become "{}".
  fn["arguments"] = request.tool_call->arguments && request.tool_call->arguments->is_object()
                        ? compact(*request.tool_call->arguments)
                        : std::string("{}");
  call["function"] = std::move(fn);
  if (request.metadata && request.metadata->is_object()) {
    // Metadata is copied last, so a key that is already set is overwritten.
    for (const auto& [k, v] : request.metadata->items()) call[k] = v;
  }
  return call;
}

}  // namespace tovan::wire_formats
