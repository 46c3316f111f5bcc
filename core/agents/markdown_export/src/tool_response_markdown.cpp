/*
 * Renders a tool result as Markdown for a human reader. A failed result becomes an error block and
 * an empty one a fixed note; otherwise the items are written in order, each by its kind, after
 * those not meant for the user are dropped. The append helpers all add to one output string and
 * end their piece with a newline, so items can follow each other directly.
 */
#include "tovan/markdown_export/tool_response_markdown.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

namespace tovan::markdown_export {

namespace {

using namespace conversation;

// Unicode White_Space, as UTF-8: the ASCII ones and the others a tool might emit.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Gives the byte length of the white space at the front, or 0 if there is none, which is what ends
// the loop in trim().
std::size_t space_prefix(std::string_view s) {
  if (s.empty()) return 0;
  if (ascii_space(s.front())) return 1;
  for (auto w : kWideSpaces) {
    if (s.starts_with(w)) return w.size();
  }
  return 0;
}

std::size_t space_suffix(std::string_view s) {
  if (s.empty()) return 0;
  if (ascii_space(s.back())) return 1;
  for (auto w : kWideSpaces) {
    // The entire sequence is compared, so a multi-byte space is removed as a unit and no half
    // character stays behind.
    if (s.ends_with(w)) return w.size();
  }
  return 0;
}

std::string_view trim(std::string_view s) {
  while (auto n = space_prefix(s)) s.remove_prefix(n);
  while (auto n = space_suffix(s)) s.remove_suffix(n);
  return s;
}

// An item without annotations or without an audience is for everyone; an audience list that is
// present but empty hides it from the user.
bool for_user(const McpContent& item) {
  const auto& annotations = annotations_of(item);
  if (!annotations || !annotations->audience) return true;
  const auto& audience = *annotations->audience;
  return std::find(audience.begin(), audience.end(), Role::User) != audience.end();
}

std::string language_of(const TextResourceContents& resource) {
  const std::string_view uri = resource.uri;
  const auto dot = uri.rfind('.');
  const std::string_view ending = dot == std::string_view::npos ? uri : uri.substr(dot + 1);
  static constexpr std::pair<std::string_view, std::string_view> known[] = {
      {"json", "json"}, {"yaml", "yaml"},       {"html", "html"},       {"yml", "yaml"},
      {"css", "css"},   {"rs", "rust"},         {"js", "javascript"},   {"ts", "typescript"},
      {"py", "python"}, {"md", "markdown"},     {"sh", "bash"},
  };
  for (const auto& [end, word] : known) {
    if (ending == end) return std::string(word);
  }
  // An ending outside the table, which includes upper-case ones such as "JSON", falls back to the
  // MIME type as given; without one the fence has no language.
  if (!resource.mime_type || *resource.mime_type == "text") return {};
  return *resource.mime_type;
}

void append_text(std::string& out, const std::string& text) {
  const std::string_view t = trim(text);
  // Guesses the format from the outer characters without parsing: "<a>1</a>" is fenced as XML,
  // while "<br>" has no closing tag and stays plain.
  if (!t.empty() && t.front() == '<' && t.back() == '>' && t.find("</") != std::string_view::npos) {
    out += fmt::format("```xml\n{}\n```\n", t);
  } else if (!t.empty() && ((t.front() == '[' && t.back() == ']') || (t.front() == '{' && t.back() == '}'))) {
    out += fmt::format("```json\n{}\n```\n", t);
  } else {
    // Plain text is written as it came, since leading spaces can matter in Markdown; only the
    // fenced forms use the trimmed view.
    out += fmt::format("{}\n\n", text);
  }
}

void append_image(std::string& out, const ImageContent& image) {
  if (image.mime_type.size() >= 6 && image.mime_type.starts_with("image/")) {
    out += fmt::format("**Image:** `(type: {}, data: first 30 chars of base64...)`\n\n", image.mime_type);
  } else {
    out += fmt::format("**Binary Content:** `(type: {}, length: {} bytes)`\n\n", image.mime_type, image.data.size());
  }
}

void append_resource(std::string& out, const EmbeddedResource& embedded) {
  if (const auto* blob = std::get_if<BlobResourceContents>(&embedded.resource)) {
    out += fmt::format("**Binary File:** `{}` (type: {}, {} bytes)\n\n", blob->uri, blob->mime_type.value_or("unknown"),
                       blob->blob.size());
    return;
  }
  // What is not a blob has to be text here; std::get throws if the variant ever gains a third
  // alternative.
  const auto& text = std::get<TextResourceContents>(embedded.resource);
  out += fmt::format("**File:** `{}`\n```{}\n{}\n```\n\n", text.uri, language_of(text), trim(text.text));
}

}  // namespace

std::string tool_response_to_markdown(const ToolResult<CallToolResult>& result) {
  std::string out = "#### Tool Response:\n";
  if (!result) {
    out += fmt::format("**Error in Tool Response:**\n```\n{}\n```\n", error_data_text(result.error()));
    return out;
  }
  // Tests the list before the audience filter, so a result whose items are all for others yields
  // just the heading.
  if (result->content.empty()) {
    out += "*No textual output from tool.*\n";
    return out;
  }
  for (const auto& item : result->content) {
    if (!for_user(item)) continue;
    std::visit(
        [&out](const auto& c) {
          using T = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<T, TextContent>) {
            append_text(out, c.text);
          } else if constexpr (std::is_same_v<T, ImageContent>) {
            append_image(out, c);
          } else if constexpr (std::is_same_v<T, AudioContent>) {
            out += "[audio content not displayed in Markdown export]\n\n";
          } else if constexpr (std::is_same_v<T, EmbeddedResource>) {
            append_resource(out, c);
          } else {
            // Takes each alternative not named above, so a new content kind would also be shown as
            // a resource link until it gets its own branch.
            out += "[resource link]\n\n";
          }
        },
        item);
  }
  return out;
}

}  // namespace tovan::markdown_export
