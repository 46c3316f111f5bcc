/*
 * Turns a conversation into the message list of a Databricks chat-completions request.
 * format_messages sorts the content items of each message into content parts, tool calls, tool
 * results and images held back from those results. It emits tool results first, held images next
 * and the message's own content last. A message left with neither parts nor tool calls adds
 * nothing of its own, so the output can be shorter or longer than the input.
 */
#include "tovan/conversation/images.hpp"
#include "tovan/conversation/sanitize.hpp"
#include "tovan/databricks/wire_format.hpp"

#include "tovan/wire_formats/chat_message_parts.hpp"

namespace tovan::databricks::wire {

using namespace tovan::provider;
using namespace tovan::wire_formats;

using namespace tovan::conversation;

namespace {

// A message written under another model name: its thinking means nothing to this one.
bool from_other_model(const Message& msg, std::string_view model_name) {
  // Without an inference record, or with both names empty, the origin is unknown and the message
  // counts as this model's own.
  const auto& inference = msg.metadata.inference;
  if (!inference) return false;
  const std::string_view requested = inference->requested_model;
  const std::string_view resolved = inference->resolved_model ? *inference->resolved_model : std::string_view();
  if (requested.empty() && resolved.empty()) return false;
  // A match on either name is enough: a message requested as A and resolved to B keeps its
  // thinking for both A and B.
  return model_name != requested && model_name != resolved;
}

Json reasoning_part(Json summary) {
  Json p = Json::object();
  p["type"] = "reasoning";
  p["summary"] = Json::array({std::move(summary)});
  return p;
}

Json thinking_part(const ThinkingContent& t) {
  Json s = Json::object();
  s["type"] = "summary_text";
  s["text"] = t.thinking;
  // Claude's signature vouches for exactly this thinking text, so the two must go back together
  // and unaltered.
  s["signature"] = t.signature;
  return reasoning_part(std::move(s));
}

Json redacted_part(const RedactedThinkingContent& t) {
  Json s = Json::object();
  s["type"] = "summary_encrypted_text";
  s["data"] = t.data;
  return reasoning_part(std::move(s));
}

DatabricksMessage tool_message(std::string content, const std::string& id) {
  return DatabricksMessage{Json(std::move(content)), "tool", std::nullopt, id};
}

// The tool message of one result; its images go to `later` as user messages.
DatabricksMessage tool_result_message(const ToolResponse& resp, ImageFormat format, bool vision,
                                      std::vector<DatabricksMessage>& later) {
  // A failed call still yields a tool message under its id, because chat completions expects an
  // answer to each tool call.
  if (!resp.tool_result) {
    return tool_message("The tool call returned the following error:\n" + error_data_text(resp.tool_result.error()),
                        resp.id);
  }
  std::string joined;
  // A flag rather than a test for empty text: an empty first item still counts, so "" followed by
  // "a" joins to " a".
  bool first = true;
  auto add = [&](const std::string& text) {
    if (!first) joined += ' ';
    joined += text;
    first = false;
  };
  for (const auto& item : resp.tool_result->content) {
    if (const auto* t = std::get_if<TextContent>(&item)) {
      add(t->text);
    } else if (const auto* img = std::get_if<ImageContent>(&item)) {
      if (vision) {
        add("This tool result included an image that is uploaded in the next message.");
        // The tool message built here is plain text, so the image travels in a user message that
        // the caller appends later.
        later.push_back(DatabricksMessage{Json::array({convert_image(*img, format)}), "user", std::nullopt, std::nullopt});
      } else {
        add("This tool result included an image that was omitted as the model does not support vision.");
      }
    } else if (const auto* res = std::get_if<EmbeddedResource>(&item)) {
      add(resource_to_text(*res));
    }
  }
  return tool_message(std::move(joined), resp.id);
}

}  // namespace

Json to_json(const DatabricksMessage& message) {
  Json m = Json::object();
  m["content"] = message.content;
  m["role"] = message.role;
  // Absent optional fields are left out rather than sent as null, while content is written even
  // when it is null.
  if (message.tool_calls) m["tool_calls"] = *message.tool_calls;
  if (message.tool_call_id) m["tool_call_id"] = *message.tool_call_id;
  return m;
}

std::vector<DatabricksMessage> format_messages(const std::vector<Message>& messages, ImageFormat image_format,
                                               std::string_view model_name, bool supports_vision) {
  std::vector<DatabricksMessage> out;
  for (const auto& msg : messages) {
    const bool assistant = msg.role == Role::Assistant;
    const bool other_model = from_other_model(msg, model_name);
    std::vector<Json> parts;
    std::optional<Json> tool_calls;
    // Held until the whole message is read, so that two results with an image each come out as
    // result, result, image, image. The tool messages then stay together behind the assistant's
    // calls.
    std::vector<DatabricksMessage> later;
    bool named_image = false;
    for (const auto& item : msg.content) {
      if (const auto* t = std::get_if<TextContent>(&item)) {
        if (t->text.empty()) continue;
        parts.push_back(text_part(t->text));
        if (supports_vision) {
          if (auto path = detect_image_path(t->text)) {
            // Set once a path is detected, even if loading the file then fails; the content then
            // stays an array below.
            named_image = true;
            // An unreadable file leaves the text alone; the model still sees the path.
            if (auto image = load_image_file(*path)) parts.push_back(convert_image(*image, image_format));
          }
        }
      } else if (const auto* img = std::get_if<ImageContent>(&item)) {
        parts.push_back(supports_vision ? convert_image(*img, image_format)
                                        : text_part("[image omitted: model does not support vision]"));
      } else if (const auto* doc = std::get_if<DocumentContent>(&item)) {
        // The role is tested first, so even a PDF becomes a text note in an assistant message.
        if (assistant) {
          parts.push_back(text_part(document_note(*doc, "documents can only be sent in user messages")));
        } else if (doc->mime_type == "application/pdf") {
          parts.push_back(document_to_content_part(*doc, false));
        } else {
          parts.push_back(text_part(document_note(*doc, "only application/pdf documents can be sent to this provider")));
        }
      } else if (const auto* req = std::get_if<ToolRequest>(&item)) {
        // The array is created on the first request only, which keeps "tool_calls" out of messages
        // that make no calls.
        if (!tool_calls) tool_calls = Json::array();
        tool_calls->push_back(tool_call_object(*req));
      } else if (const auto* resp = std::get_if<ToolResponse>(&item)) {
        out.push_back(tool_result_message(*resp, image_format, supports_vision, later));
      } else if (const auto* th = std::get_if<ThinkingContent>(&item)) {
        if (!other_model) parts.push_back(thinking_part(*th));
      } else if (const auto* rt = std::get_if<RedactedThinkingContent>(&item)) {
        if (!other_model) parts.push_back(redacted_part(*rt));
      }
    }
    for (auto& m : later) out.push_back(std::move(m));

    DatabricksMessage own{Json(nullptr), assistant ? "assistant" : "user", std::move(tool_calls), std::nullopt};
    // Tool calls without parts go out with null content. A user message that held only tool
    // results stops here, its results having been appended already.
    if (parts.empty()) {
      if (own.tool_calls) out.push_back(std::move(own));
      continue;
    }
    // A lone text part collapses to a plain string: one part with the text "hi" gives the content
    // "hi". Two text parts, a lone image or a detected image path keep the array form.
    if (parts.size() == 1 && !named_image && parts[0]["type"] == "text") {
      own.content = std::move(parts[0]["text"]);
    } else {
      own.content = Json(std::move(parts));
    }
    out.push_back(std::move(own));
  }
  return out;
}

}  // namespace tovan::databricks::wire
