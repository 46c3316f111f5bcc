// The stored conversation shown on resume. Stored text came from models, tools and
// imported files; none of it may drive the terminal, so each line is cleaned first.
#include <tovan/cli_session/cli_session.hpp>
#include <tovan/input/attention.hpp>
#include <tovan/output/message_rendering.hpp>

namespace tovan::cli_session {

namespace {

using Clean = std::function<std::string(std::string_view)>;

// Line by line, so the line ends that markdown needs survive.
std::string clean_text(const std::string& text, const Clean& clean) {
  // Splits at line feeds and puts each one back after cleaning, so the cleaner never sees one. For
  // "a\nb\n" it is called with "a", "b" and an empty piece, and both feeds survive.
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const auto nl = text.find('\n', start);
    out += clean(std::string_view(text).substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

// Walks arrays and objects to any depth and replaces string values in place, leaving numbers,
// booleans and null alone.
void clean_json(conversation::Json& value, const Clean& clean) {
  if (value.is_string()) {
    // get returns a copy, so the value can be overwritten while its cleaned text is being
    // assigned.
    value = clean_text(value.get<std::string>(), clean);
  } else if (value.is_structured()) {
    for (auto& item : value) clean_json(item, clean);
  }
}

void clean_mcp(std::vector<conversation::McpContent>& content, const Clean& clean) {
  for (auto& item : content) {
    if (auto* text = std::get_if<conversation::TextContent>(&item)) text->text = clean_text(text->text, clean);
  }
}

// Takes the message by value and edits that copy, so the stored message keeps its original text.
conversation::Message cleaned(conversation::Message message, const Clean& clean) {
  for (auto& item : message.content) {
    if (auto* text = std::get_if<conversation::TextContent>(&item)) {
      text->text = clean_text(text->text, clean);
    } else if (auto* thinking = std::get_if<conversation::ThinkingContent>(&item)) {
      thinking->thinking = clean_text(thinking->thinking, clean);
    } else if (auto* request = std::get_if<conversation::ToolRequest>(&item)) {
      if (request->tool_call) {
        // The name is cleaned as one piece, without the line splitting that longer texts get.
        request->tool_call->name = clean(request->tool_call->name);
        if (request->tool_call->arguments) clean_json(*request->tool_call->arguments, clean);
      }
    } else if (auto* response = std::get_if<conversation::ToolResponse>(&item)) {
      if (response->tool_result) clean_mcp(response->tool_result->content, clean);
    } else if (auto* notice = std::get_if<conversation::SystemNotificationContent>(&item)) {
      notice->msg = clean_text(notice->msg, clean);
    }
  }
  return message;
}

}  // namespace

void render_stored_history(const conversation::Conversation& conversation, bool debug, const Clean& given) {
  // An empty std::function would throw when called, so the standard line cleaner takes its place.
  const Clean clean = given ? given : Clean([](std::string_view line) { return input::clean_display_line(line); });
  std::vector<conversation::Message> shown;
  for (const auto& message : conversation.messages()) shown.push_back(cleaned(message, clean));
  // A new conversation is built from the cleaned copies for display only; what is sent or saved
  // later still comes from the untouched one.
  output::render_message_history(conversation::Conversation(std::move(shown)), debug);
}

void CliSession::show_history() const { render_stored_history(conversation, debug, services.clean_display_line); }

}  // namespace tovan::cli_session
