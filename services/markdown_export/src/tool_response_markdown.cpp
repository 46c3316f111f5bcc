/*
 * Renders the outcome of one tool call under a fixed heading: the error text, a note that there
 * was no output, or the content items in their order. tool_response_to_markdown asks for_user
 * about each item first and then chooses by the item's type. The append functions write straight
 * into the one output string, each closing its piece with line feeds, so the order of calls is the
 * order in the document.
 */
#include "tovan/markdown_export/tool_response_markdown.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "tovan/base/text.hpp"

namespace tovan::markdown_export {

namespace {

using namespace conversation;

bool for_user(const McpContent& item) {
  const auto& annotations = annotations_of(item);
  // No annotations, or annotations without an audience, mean the item is for everybody. An
  // audience that is present but empty names no user, so the item is hidden.
  if (!annotations || !annotations->audience) return true;
  const auto& audience = *annotations->audience;
  return std::find(audience.begin(), audience.end(), Role::User) != audience.end();
}

std::string language_of(const TextResourceContents& resource) {
  const std::string_view uri = resource.uri;
  const auto dot = uri.rfind('.');
  // Without a dot the whole URI is compared, so "README" matches nothing and falls through to the
  // MIME type. The comparison is exact: "JSON" is not "json".
  const std::string_view ending = dot == std::string_view::npos ? uri : uri.substr(dot + 1);
  static constexpr std::pair<std::string_view, std::string_view> known[] = {
      {"json", "json"}, {"yaml", "yaml"},       {"html", "html"},       {"yml", "yaml"},
      {"css", "css"},   {"rs", "rust"},         {"js", "javascript"},   {"ts", "typescript"},
      {"py", "python"}, {"md", "markdown"},     {"sh", "bash"},
  };
  for (const auto& [end, word] : known) {
    if (ending == end) return std::string(word);
  }
  // An empty result leaves the opening fence without a language word. Any other MIME type is used
  // unchanged, such as "text/plain" for a .txt file.
  if (!resource.mime_type || *resource.mime_type == "text") return {};
  return *resource.mime_type;
}

void append_text(std::string& out, const std::string& text) {
  const std::string_view t = base::trim_whitespace(text);
  // The shape is judged by the trimmed ends and not by parsing, so "{x}" is fenced as JSON too.
  // Requiring "</" keeps a lone "<br>" as plain text. The empty test comes first because front()
  // and back() need at least one character.
  if (!t.empty() && t.front() == '<' && t.back() == '>' && t.find("</") != std::string_view::npos) {
    out += fmt::format("```xml\n{}\n```\n", t);
  } else if (!t.empty() && ((t.front() == '[' && t.back() == ']') || (t.front() == '{' && t.back() == '}'))) {
    out += fmt::format("```json\n{}\n```\n", t);
  } else {
    // Plain text goes out untrimmed, unlike the fenced forms.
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
  // With the blob case returned above, the text alternative is left; std::get throws for anything
  // else.
  const auto& text = std::get<TextResourceContents>(embedded.resource);
  out += fmt::format("**File:** `{}`\n```{}\n{}\n```\n\n", text.uri, language_of(text), base::trim_whitespace(text.text));
}

}  // namespace

std::string tool_response_to_markdown(const ToolResult<CallToolResult>& result) {
  std::string out = "#### Tool Response:\n";
  // This has to come before the content is touched, since an error result holds no CallToolResult.
  if (!result) {
    out += fmt::format("**Error in Tool Response:**\n```\n{}\n```\n", error_data_text(result.error()));
    return out;
  }
  if (result->content.empty()) {
    out += "*No textual output from tool.*\n";
    return out;
  }
  for (const auto& item : result->content) {
    // Filtering happens after the test for empty content, so a result whose items are all hidden
    // yields the heading alone.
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
            // Takes whichever alternative is left, resource links among them.
            out += "[resource link]\n\n";
          }
        },
        item);
  }
  return out;
}

}  // namespace tovan::markdown_export
