/*
 * Makes text from outside fit to display by turning control and direction-changing characters into
 * visible text. cleaned_for_display walks a message and sends each displayed string through
 * clean_display_text, which splits it into lines and cleans each with the given LineCleaner, or
 * with clean_display_line when none is given. JSON values are rebuilt recursively by the same
 * rules. Line breaks survive, since they are cut out before a line is cleaned.
 */
#include "tovan/output/terminal_text.hpp"

#include <fmt/format.h>

#include "tovan/base/text.hpp"

namespace tovan::output {

using namespace conversation;

namespace {

// The characters that set or override text direction. Left in place, they could make a line read
// in a different order from its bytes.
bool is_bidi_control(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

void clean_json(Json& value, const LineCleaner& clean) { value = cleaned_json_for_display(value, clean); }

// Only text items are rewritten, in place, so the number and order of items stay the same.
void clean_mcp(std::vector<McpContent>& content, const LineCleaner& clean) {
  for (auto& item : content) {
    if (auto* text = std::get_if<TextContent>(&item)) text->text = clean_display_text(text->text, clean);
  }
}

}  // namespace

std::string clean_terminal_line(std::string_view text) { return base::visible_controls(text); }

std::string clean_display_line(std::string_view text) {
  // The controls are made visible first; the loop then handles the direction characters, which are
  // not control codes.
  const auto cleaned = clean_terminal_line(text);
  std::string out;
  out.reserve(cleaned.size());
  std::size_t i = 0;
  while (i < cleaned.size()) {
    const std::size_t start = i;
    const char32_t c = base::next_code_point(cleaned, i);
    if (is_bidi_control(c)) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(c));
    } else {
      out.append(cleaned, start, i - start);
    }
  }
  return out;
}

Json cleaned_json_for_display(const Json& value, const LineCleaner& clean) {
  if (value.is_string()) return clean_display_text(value.get<std::string>(), clean);
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(cleaned_json_for_display(item, clean));
    return out;
  }
  if (value.is_object()) {
    // Keys are shown too: the labels of tool arguments.
    Json out = Json::object();
    for (const auto& [key, item] : value.items()) {
      out[clean_display_text(key, clean)] = cleaned_json_for_display(item, clean);
    }
    return out;
  }
  // Numbers, booleans and null hold no text and are returned as they are.
  return value;
}

// Cleans line by line and keeps the line breaks, including one at the end: "a\n" stays "a\n". In
// "a\r\nb\rc" the first carriage return belongs to a line break and is dropped, while the second
// goes to the cleaner as part of "b\rc".
std::string clean_display_text(std::string_view text, const LineCleaner& clean) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const auto nl = text.find('\n', start);
    auto line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // A carriage return that ends a line is its line break; any other is shown.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out += clean ? clean(line) : clean_display_line(line);
    // Checked after the line is added, so the text behind the last newline is cleaned too, even if
    // it is empty.
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

// Works on its own copy and returns it. Items are changed in place and never added, dropped or
// moved; render_message_streaming depends on this when it reads the raw and the cleaned message by
// the same index.
Message cleaned_for_display(Message message, const LineCleaner& clean) {
  auto text_of = [&](std::string& text) { text = clean_display_text(text, clean); };
  for (auto& item : message.content) {
    std::visit(
        [&](auto& c) {
          using T = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<T, TextContent>) {
            text_of(c.text);
          } else if constexpr (std::is_same_v<T, ThinkingContent>) {
            text_of(c.thinking);
          } else if constexpr (std::is_same_v<T, ImageContent>) {
            text_of(c.data);
            text_of(c.mime_type);
          } else if constexpr (std::is_same_v<T, ToolRequest>) {
            // A request holds either a call or an error, and both can be shown, so both are
            // cleaned; the same goes for tool responses below.
            if (c.tool_call) {
              text_of(c.tool_call->name);
              if (c.tool_call->arguments) clean_json(*c.tool_call->arguments, clean);
            } else {
              text_of(c.tool_call.error().message);
              if (c.tool_call.error().data) clean_json(*c.tool_call.error().data, clean);
            }
          } else if constexpr (std::is_same_v<T, ToolResponse>) {
            if (c.tool_result) {
              clean_mcp(c.tool_result->content, clean);
            } else {
              text_of(c.tool_result.error().message);
              if (c.tool_result.error().data) clean_json(*c.tool_result.error().data, clean);
            }
          } else if constexpr (std::is_same_v<T, ActionRequired>) {
            std::visit(
                [&](auto& d) {
                  using D = std::decay_t<decltype(d)>;
                  // For each kind of action, this cleans the one field that render_other prints,
                  // so printing another field there means cleaning it here.
                  if constexpr (std::is_same_v<D, ToolConfirmation>) {
                    text_of(d.tool_name);
                  } else if constexpr (std::is_same_v<D, Elicitation>) {
                    text_of(d.message);
                  } else {
                    text_of(d.id);
                  }
                },
                c.data);
          } else if constexpr (std::is_same_v<T, SystemNotificationContent>) {
            text_of(c.msg);
            // The data is cleaned along with the message because a credits notice prints a link
            // taken from it.
            if (c.data) clean_json(*c.data, clean);
          } else if constexpr (std::is_same_v<T, ErrorContent>) {
            text_of(c.message);
          }
        },
        item);
  }
  return message;
}

}  // namespace tovan::output
