/*
 * Turns conversation messages into the flat list of input items that a Responses request carries.
 * messages_to_input_items passes each agent-visible message to convert, which sorts its content
 * into parts of a message item or into separate call and result items. ItemWriter collects the
 * parts and keeps the items in the order of the content. Content the request cannot carry, such as
 * images for a model without vision or documents other than PDF, is replaced by a bracketed text
 * note so that the model still learns it was there.
 */
#include <algorithm>

#include <fmt/format.h>

#include "tovan/conversation/sanitize.hpp"
#include "tovan/wire_formats/log_target.hpp"
#include "tovan/wire_formats/openai_responses_request.hpp"
#include "tovan/provider/log_sink.hpp"

namespace tovan::wire_formats::openai_responses {

using namespace tovan::provider;

using namespace tovan::conversation;

namespace {

constexpr std::string_view kNoVision = "[image omitted: model does not support vision]";

Json input_text(std::string text) {
  Json p = Json::object();
  p["type"] = "input_text";
  p["text"] = std::move(text);
  return p;
}

Json output_text(std::string text) {
  Json p = Json::object();
  p["type"] = "output_text";
  p["text"] = std::move(text);
  p["annotations"] = Json::array();
  return p;
}

Json input_image(const std::string& mime_type, const std::string& data) {
  Json p = Json::object();
  p["type"] = "input_image";
  p["image_url"] = fmt::format("data:{};base64,{}", mime_type, data);
  return p;
}

// The Responses format wants the file fields at the top level of the part, so the nested "file"
// object is lifted out and given its own type.
Json input_file(const DocumentContent& doc) {
  Json part = document_to_content_part(doc, false);
  Json file = std::move(part["file"]);
  file["type"] = "input_file";
  return file;
}

// With the name "a.txt" and type text/plain the note starts with: [document "a.txt" (text/plain)
// not sent: followed by the reason.
std::string document_text(const DocumentContent& doc, std::string_view reason) {
  if (doc.name) return fmt::format("[document \"{}\" ({}) not sent: {}]", *doc.name, doc.mime_type, reason);
  return fmt::format("[document ({}) not sent: {}]", doc.mime_type, reason);
}

Json call_output(const std::string& call_id, Json output) {
  Json item = Json::object();
  item["type"] = "function_call_output";
  item["call_id"] = call_id;
  item["output"] = std::move(output);
  return item;
}

Json function_call(const ToolRequest& req) {
  const auto& call = *req.tool_call;
  log_event(LogLevel::Debug, kOpenaiResponsesLogTarget,
            fmt::format("Replaying function_call with call_id: {}, name: {}", req.id, call.name));
  Json item = Json::object();
  item["type"] = "function_call";
  item["call_id"] = req.id;
  item["name"] = sanitize_function_name(call.name);
  // The arguments field is a string holding JSON, not a nested object. Missing arguments, or
  // arguments that are not an object, are sent as "{}".
  item["arguments"] = call.arguments && call.arguments->is_object() ? compact(*call.arguments) : std::string("{}");
  return item;
}

// The output has two shapes. An array of parts is used only when the model has vision and the
// result holds an image; otherwise all content is joined into one string with newlines. Text "a"
// followed by an image gives, without vision, "a", a newline and the kNoVision note.
Json result_output(const CallToolResult& result, bool vision) {
  const bool has_image = std::any_of(result.content.begin(), result.content.end(),
                                     [](const McpContent& c) { return std::holds_alternative<ImageContent>(c); });
  if (vision && has_image) {
    Json parts = Json::array();
    for (const auto& c : result.content) {
      if (const auto* t = std::get_if<TextContent>(&c)) {
        parts.push_back(input_text(t->text));
      } else if (const auto* img = std::get_if<ImageContent>(&c)) {
        parts.push_back(input_image(img->mime_type, img->data));
      } else if (std::holds_alternative<AudioContent>(c)) {
        parts.push_back(input_text("[Audio content]"));
      } else if (const auto* res = std::get_if<EmbeddedResource>(&c)) {
        parts.push_back(input_text(resource_to_text(*res)));
      } else {
        parts.push_back(input_text("[Resource link]"));
      }
    }
    return parts;
  }
  std::string out;
  // A flag is used rather than a test for an empty string, because an empty first text must still
  // be followed by its newline.
  bool first = true;
  for (const auto& c : result.content) {
    if (!first) out += '\n';
    first = false;
    if (const auto* t = std::get_if<TextContent>(&c)) {
      out += t->text;
    } else if (std::holds_alternative<ImageContent>(c)) {
      out += kNoVision;
    } else if (std::holds_alternative<AudioContent>(c)) {
      out += "[Audio content]";
    } else if (const auto* res = std::get_if<EmbeddedResource>(&c)) {
      out += resource_to_text(*res);
    } else {
      out += "[Resource link]";
    }
  }
  return out;
}

Json tool_response_item(const ToolResponse& resp, bool vision) {
  // A failed tool call is still answered under its call ID, with the error text as the output.
  if (!resp.tool_result) {
    log_event(LogLevel::Debug, kOpenaiResponsesLogTarget,
              fmt::format("Sending function_call_output error with call_id: {}", resp.id));
    return call_output(resp.id, "Error: " + resp.tool_result.error().message);
  }
  return call_output(resp.id, result_output(*resp.tool_result, vision));
}

// Gathers parts for one message and writes them to out_ as a single item. It holds a reference to
// the caller's vector, which must outlive it. There is no flush on destruction, so parts still
// pending at the end are lost unless flush is called.
class ItemWriter {
public:
  ItemWriter(std::vector<Json>& out, std::string_view role) : out_(out), role_(role) {}

  void add(Json part) { pending_.push_back(std::move(part)); }

  // Closes the message item gathered so far, so that a call item lands after it.
  void flush() {
    // Keeps empty message items out of the list, for instance when two call items follow each
    // other.
    if (pending_.empty()) return;
    Json item = Json::object();
    item["type"] = "message";
    item["role"] = std::string(role_);
    item["content"] = std::move(pending_);
    pending_ = Json::array();
    out_.push_back(std::move(item));
  }

  void add_item(Json item) {
    flush();
    out_.push_back(std::move(item));
  }

private:
  std::vector<Json>& out_;
  std::string_view role_;
  Json pending_ = Json::array();
};

// Text, a tool request and more text in an assistant message become three items in that order:
// message, function_call, message. Content kinds not named in the chain below are left out.
void convert(std::vector<Json>& out, const Message& message, bool vision) {
  const bool user = message.role == Role::User;
  ItemWriter writer(out, user ? "user" : "assistant");
  for (const auto& item : message.content) {
    if (const auto* t = std::get_if<TextContent>(&item)) {
      if (t->text.empty()) continue;
      writer.add(user ? input_text(t->text) : output_text(t->text));
    } else if (const auto* img = std::get_if<ImageContent>(&item)) {
      writer.add(vision ? input_image(img->mime_type, img->data) : input_text(std::string(kNoVision)));
    } else if (const auto* doc = std::get_if<DocumentContent>(&item)) {
      if (!user) {
        writer.add(output_text(document_text(*doc, "documents can only be sent in user messages")));
      } else if (doc->mime_type == "application/pdf") {
        writer.add(input_file(*doc));
      } else {
        writer.add(input_text(document_text(*doc, "only application/pdf documents can be sent to this provider")));
      }
    } else if (const auto* req = std::get_if<ToolRequest>(&item)) {
      // Tool requests are replayed from assistant messages only.
      if (user) continue;
      if (req->tool_call) {
        writer.add_item(function_call(*req));
      } else {
        writer.add_item(call_output(req->id, "Error: " + req->tool_call.error().message));
      }
    } else if (const auto* resp = std::get_if<ToolResponse>(&item)) {
      writer.add_item(tool_response_item(*resp, vision));
    }
  }
  writer.flush();
}

}  // namespace

// Appends to input without clearing it, so items the caller placed there earlier, such as the
// system prompt, stay in front.
void messages_to_input_items(std::vector<Json>& input, const std::vector<Message>& messages, bool supports_vision) {
  for (const auto& message : messages) {
    if (!message.metadata.agent_visible) continue;
    convert(input, message, supports_vision);
  }
}

}  // namespace tovan::wire_formats::openai_responses
