/*
 * Builds the request body from a conversation. create_request flattens the messages with
 * format_messages, fills in a user entry if nothing is left, puts the system entry in front and
 * adds the tools from format_tools. Each message becomes one string: texts, notices for documents
 * and tool results are joined by newlines, and other content leaves no trace.
 */
#include <string>
#include <unordered_set>
#include <variant>

#include "tovan/conversation/sanitize.hpp"
#include "tovan/snowflake/wire_format.hpp"

namespace tovan::snowflake::wire {

using namespace tovan::provider;

namespace {

using conversation::Message;

// Title generation wants a bare text answer; tools would only invite a call.
constexpr std::string_view kTitlePrompt = "Reply with only a description in four words or less";

void append_line(std::string& buffer, std::string_view text) {
  if (!buffer.empty()) buffer += '\n';
  buffer += text;
}

// A document named a.pdf reads as [document "a.pdf" (application/pdf) not sent: ...]; without a
// name the quoted part is left out. The model thus learns that something was attached.
std::string document_notice(const conversation::DocumentContent& d) {
  std::string out = "[document ";
  if (d.name) out += "\"" + *d.name + "\" ";
  out += "(" + d.mime_type + ") not sent: this provider does not accept document input]";
  return out;
}

void append_tool_result(std::string& buffer, const conversation::CallToolResult& result) {
  std::string joined;
  // A flag rather than a test of joined, since the first text may be empty: "" and then "b" must
  // give a newline and "b".
  bool first = true;
  for (const auto& item : result.content) {
    std::string text;
    if (const auto* t = std::get_if<conversation::TextContent>(&item)) {
      text = t->text;
    } else if (const auto* r = std::get_if<conversation::EmbeddedResource>(&item)) {
      text = conversation::resource_to_text(*r);
      // An empty resource is left out with its newline, whereas an empty text item keeps its line.
      if (text.empty()) continue;
    } else {
      continue;
    }
    if (!first) joined += '\n';
    joined += text;
    first = false;
  }
  if (!buffer.empty()) buffer += '\n';
  if (!joined.empty()) buffer += "Tool result: " + joined;
}

}  // namespace

Json format_messages(const std::vector<Message>& messages) {
  Json out = Json::array();
  for (const auto& message : messages) {
    std::string buffer;
    for (const auto& item : message.content) {
      if (const auto* t = std::get_if<conversation::TextContent>(&item)) {
        append_line(buffer, t->text);
      } else if (const auto* d = std::get_if<conversation::DocumentContent>(&item)) {
        append_line(buffer, document_notice(*d));
      } else if (const auto* r = std::get_if<conversation::ToolResponse>(&item)) {
        if (r->tool_result) append_tool_result(buffer, *r->tool_result);
      }
    }
    // A message with nothing to send as text, such as one holding only a tool request, gets no
    // entry, so there may be fewer entries than messages.
    if (buffer.empty()) continue;
    Json entry = Json::object();
    entry["role"] = message.role == conversation::Role::User ? "user" : "assistant";
    entry["content"] = std::move(buffer);
    out.push_back(std::move(entry));
  }
  return out;
}

Json format_tools(const std::vector<ToolDefinition>& tools) {
  Json out = Json::array();
  // Holds views of the names in tools, which stays unchanged while the set is in use.
  std::unordered_set<std::string_view> seen;
  for (const auto& tool : tools) {
    if (!seen.insert(tool.name).second) continue;
    Json spec = Json::object();
    spec["type"] = "generic";
    spec["name"] = tool.name;
    // A tool without a description sends null; the member itself is always there.
    spec["description"] = tool.description ? Json(*tool.description) : Json(nullptr);
    spec["input_schema"] = tool.input_schema;
    Json entry = Json::object();
    entry["tool_spec"] = std::move(spec);
    out.push_back(std::move(entry));
  }
  return out;
}

Json create_request(const ModelConfig& config, std::string_view system, const std::vector<Message>& messages,
                    const std::vector<ToolDefinition>& tools) {
  Json entries = format_messages(messages);
  // Must come before the system entry goes in, after which the array is never empty.
  if (entries.empty()) {
    Json cont = Json::object();
    cont["role"] = "user";
    cont["content"] = "Continue the conversation";
    entries.push_back(std::move(cont));
  }
  Json sys = Json::object();
  sys["role"] = "system";
  sys["content"] = std::string(system);
  entries.insert(entries.begin(), std::move(sys));
  // The phrase counts anywhere in the system text, and then the tools given are not sent.
  Json tool_entries = system.find(kTitlePrompt) != std::string_view::npos ? Json::array() : format_tools(tools);

  // Members go out in the order they are set; the constructor test compares the body as text, so
  // reordering them breaks it.
  Json body = Json::object();
  body["model"] = config.model_name;
  body["messages"] = std::move(entries);
  body["max_tokens"] = config.max_tokens.value_or(4096);
  // Without tools the member is left out rather than sent as an empty array.
  if (!tool_entries.empty()) body["tools"] = std::move(tool_entries);
  return body;
}

}  // namespace tovan::snowflake::wire
