/*
 * Turns a conversation message into the role-and-parts object that telemetry carries. message_json
 * passes each content item to content_part_json, which chooses the part's shape from the item's
 * type, and merges neighbouring text or reasoning parts as the list grows. No state is kept
 * between calls. Message texts, media data and tool arguments are copied in full without
 * consulting the capture setting, so that decision rests with the caller.
 */
#include "tovan/gen_ai_telemetry/message_json.hpp"

#include <algorithm>
#include <string>

#include <tovan/conversation/message_encoding.hpp>

namespace tovan::gen_ai_telemetry {
namespace {

using conversation::Json;

std::string_view error_kind_name(conversation::ErrorContentKind kind) {
  // Having no default label lets the compiler warn about a kind that is not handled; Other leaves
  // the switch for the shared return below.
  switch (kind) {
  case conversation::ErrorContentKind::Authentication:
    return "authentication";
  case conversation::ErrorContentKind::ContextLengthExceeded:
    return "contextLengthExceeded";
  case conversation::ErrorContentKind::CreditsExhausted:
    return "creditsExhausted";
  case conversation::ErrorContentKind::Other:
    break;
  }
  return "other";
}

// Sets the type before anything else, because keys are written in insertion order and it should
// lead each part.
Json part(std::string_view type) {
  Json p = Json::object();
  p["type"] = type;
  return p;
}

}  // namespace

// Visits the variant with one generic lambda; its explicit Json return type gives every branch the
// same result type, as std::visit requires.
Json content_part_json(const conversation::MessageContent& item) {
  return std::visit(
      [](const auto& c) -> Json {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, conversation::TextContent>) {
          Json p = part("text");
          p["content"] = c.text;
          return p;
        } else if constexpr (std::is_same_v<T, conversation::ImageContent>) {
          Json p = part("blob");
          p["modality"] = "image";
          p["mime_type"] = c.mime_type;
          p["content"] = c.data;
          return p;
        } else if constexpr (std::is_same_v<T, conversation::DocumentContent>) {
          Json p = part("blob");
          p["modality"] = "document";
          p["mime_type"] = c.mime_type;
          // A missing name is written as null, so the key is present for every document.
          p["name"] = c.name ? Json(*c.name) : Json(nullptr);
          p["content"] = c.data;
          return p;
        } else if constexpr (std::is_same_v<T, conversation::ToolRequest>) {
          // A request can hold an error in place of a call; it then has no name or arguments, and
          // the id and error text are reported instead.
          if (!c.tool_call) {
            Json p = part("tool_call_error");
            p["id"] = c.id;
            p["error"] = conversation::error_data_text(c.tool_call.error());
            return p;
          }
          Json p = part("tool_call");
          p["id"] = c.id;
          p["name"] = c.tool_call->name;
          // Absent arguments become an empty object, so readers always find the key.
          p["arguments"] = c.tool_call->arguments ? *c.tool_call->arguments : Json::object();
          return p;
        } else if constexpr (std::is_same_v<T, conversation::ToolResponse>) {
          Json p = part("tool_call_response");
          p["id"] = c.id;
          if (c.tool_result) {
            // The encoder wraps the result; only its "value" member belongs in the part.
            p["response"] = conversation::encode_tool_result(c.tool_result)["value"];
          } else {
            // Wrapped in an object, for example {"error":"-32603: boom"}, to keep a failure
            // distinct from a result.
            Json error = Json::object();
            error["error"] = conversation::error_data_text(c.tool_result.error());
            p["response"] = std::move(error);
          }
          return p;
        } else if constexpr (std::is_same_v<T, conversation::ToolConfirmationRequest>) {
          Json p = part("tool_confirmation");
          p["id"] = c.id;
          p["name"] = c.tool_name;
          p["arguments"] = c.arguments;
          return p;
        } else if constexpr (std::is_same_v<T, conversation::ActionRequired>) {
          Json p = part("action_required");
          p["data"] = conversation::encode_action_required(c.data);
          return p;
        } else if constexpr (std::is_same_v<T, conversation::ThinkingContent>) {
          Json p = part("reasoning");
          // The signature that comes with the thinking text is left out.
          p["content"] = c.thinking;
          return p;
        } else if constexpr (std::is_same_v<T, conversation::RedactedThinkingContent>) {
          // Only the type is reported; the redacted data does not leave the message.
          return part("redacted_reasoning");
        } else if constexpr (std::is_same_v<T, conversation::SystemNotificationContent>) {
          Json p = part("system_notification");
          p["content"] = c.msg;
          return p;
        } else {
          // A new content type added to the variant stops the build here until it is given a form.
          static_assert(std::is_same_v<T, conversation::ErrorContent>);
          Json p = part("error");
          p["kind"] = error_kind_name(c.kind);
          p["content"] = c.message;
          return p;
        }
      },
      item);
}

Json message_json(const conversation::Message& message) {
  // all_of is true for an empty list, so without the first test a message with no content would
  // get the role "tool".
  const bool all_tool_responses =
      !message.content.empty() && std::all_of(message.content.begin(), message.content.end(), [](const auto& c) {
        return std::holds_alternative<conversation::ToolResponse>(c);
      });
  Json parts = Json::array();
  for (const auto& item : message.content) {
    Json next = content_part_json(item);
    if (!parts.empty()) {
      Json& last = parts.back();
      const std::string type = next["type"].get<std::string>();
      // Only the part just before is considered: text a, reasoning t1 and t2, text b give a, t1t2,
      // b. The types are compared first because looking up "content" on a part without it would
      // insert a null.
      bool joinable = (type == "text" || type == "reasoning") && last["type"] == type && last["content"].is_string() &&
                      next["content"].is_string();
      if (joinable) {
        // Joined without a separator, so "Hel" and "lo" become "Hello"; the item then adds no part
        // of its own.
        last["content"] = last["content"].get<std::string>() + next["content"].get<std::string>();
        continue;
      }
    }
    parts.push_back(std::move(next));
  }
  Json out = Json::object();
  if (all_tool_responses) {
    out["role"] = "tool";
  } else {
    out["role"] = message.role == conversation::Role::Assistant ? "assistant" : "user";
  }
  out["parts"] = std::move(parts);
  return out;
}

}  // namespace tovan::gen_ai_telemetry
