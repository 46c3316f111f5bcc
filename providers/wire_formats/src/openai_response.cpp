/*
 * Turns a complete chat-completions response body into one assistant message. Only the first
 * choice is read, and its reasoning, visible text and tool calls are appended in that order. A
 * body without a message gives an error text. A tool call that cannot be used stays in the message
 * as a failed request, so the rest of the answer survives.
 */
#include <fmt/format.h>

#include "tovan/wire_formats/openai.hpp"
#include "tovan/conversation/think_tags.hpp"

namespace tovan::wire_formats::openai {

using namespace tovan::conversation;

namespace {

std::string string_or(const Json* v, std::string fallback) {
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::move(fallback);
}

// A non-object and a missing key both give null, so lookups can be chained without checks in
// between. A key whose value is JSON null gives a non-null pointer, which is why callers also test
// the type. The pointer refers into `v`.
const Json* member(const Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

}  // namespace

std::expected<Message, std::string> response_to_message(const Json& body) {
  bool limit = false;
  if (const Json* choices = member(body, "choices"); choices != nullptr && choices->is_array() && !choices->empty()) {
    const Json* reason = member((*choices)[0], "finish_reason");
    limit = reason != nullptr && reason->is_string() && reason->get<std::string>() == "length";
  }
  const Json* choices = member(body, "choices");
  const Json* message = nullptr;
  if (choices != nullptr && choices->is_array() && !choices->empty() && (*choices)[0].is_object()) {
    message = member((*choices)[0], "message");
  }
  if (message == nullptr) {
    // An "error" that is not an object, or has no string message, is reported as "Unknown error".
    if (const Json* err = member(body, "error")) {
      return std::unexpected(fmt::format("API error: {}", string_or(member(*err, "message"), "Unknown error")));
    }
    return std::unexpected(
        std::string("No message in API response. This may indicate a quota limit or other restriction."));
  }
  Message out = Message::assistant();
  out.metadata.output_token_limit_reached = limit;
  // A message that is present but null or not an object gives an empty assistant message, not an
  // error.
  if (!message->is_object()) return out;

  bool thinking_added = false;
  const Json* reasoning = member(*message, "reasoning_content");
  if (reasoning == nullptr) reasoning = member(*message, "reasoning");
  if (reasoning != nullptr && reasoning->is_string() && !reasoning->get_ref<const std::string&>().empty()) {
    out.content.push_back(thinking_content(reasoning->get<std::string>(), ""));
    thinking_added = true;
  }
  if (const Json* content = member(*message, "content"); content != nullptr && content->is_string()) {
    auto [visible, thinking] = split_think_tags(content->get_ref<const std::string&>());
    // The tags are split off the visible text in either case, but their thinking is used only when
    // no separate reasoning was added, so the message never holds both.
    if (!thinking_added && !thinking.empty()) out.content.push_back(thinking_content(std::move(thinking), ""));
    if (!visible.empty()) out.content.push_back(text_content(std::move(visible)));
  }
  if (const Json* calls = member(*message, "tool_calls"); calls != nullptr && calls->is_array()) {
    for (const auto& call : *calls) {
      const std::string id = string_or(member(call, "id"), "");
      const Json* fn = member(call, "function");
      const std::string name = fn != nullptr ? string_or(member(*fn, "name"), "") : "";
      std::string args = fn != nullptr ? string_or(member(*fn, "arguments"), "{}") : "{}";
      if (args.empty()) args = "{}";
      Json extra = Json::object();
      if (call.is_object()) {
        for (const auto& [k, v] : call.items()) {
          if (k != "id" && k != "type" && k != "index" && k != "function") extra[k] = v;
        }
      }
      ToolResult<CallToolRequestParams> result;
      // The output limit outranks the other checks: with finish reason "length" every call becomes
      // an error, even one whose arguments look complete.
      if (limit) {
        result = std::unexpected(ErrorData{
            kInvalidParams,
            fmt::format("Tool arguments for {} (id {}) were truncated because the model reached its output token limit",
                        name, id),
            std::nullopt});
      } else if (name.empty()) {
        result = std::unexpected(
            ErrorData{kInvalidRequest, "The provided function name was empty; a tool call must name a tool", std::nullopt});
      } else {
        result = tool_call_with_arguments(name, id, args);
      }
      ToolRequest req;
      req.id = id;
      req.tool_call = std::move(result);
      if (!extra.empty()) req.metadata = std::move(extra);
      out.content.emplace_back(std::move(req));
    }
  }
  return out;
}

}  // namespace tovan::wire_formats::openai
