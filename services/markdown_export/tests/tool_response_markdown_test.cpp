/*
 * Checks the section written for one tool response, again by complete strings. The helpers wrap
 * content items into a successful result, while the error case builds its result directly. The
 * tests go through errors and empty results, the fence chosen for a text, the audience filter, and
 * the binary and resource items.
 */
#include "tovan/markdown_export/tool_response_markdown.hpp"

#include <gtest/gtest.h>

namespace tovan::markdown_export {
namespace {

using namespace conversation;

// A string_view cannot be joined to a literal with +, so the tests turn it into a std::string
// first.
constexpr std::string_view kHeader = "#### Tool Response:\n";

std::string render(std::vector<McpContent> content) {
  CallToolResult r;
  r.content = std::move(content);
  return tool_response_to_markdown(r);
}

// Without an audience the annotations stay unset altogether; an empty list sets an audience that
// contains nobody. The filter treats the two in opposite ways, so the helper keeps them apart.
McpContent text(std::string t, std::optional<std::vector<Role>> audience = std::nullopt) {
  TextContent c;
  c.text = std::move(t);
  if (audience) {
    c.annotations = Annotations{std::move(audience), std::nullopt, std::nullopt};
  }
  return c;
}

McpContent text_resource(std::string uri, std::optional<std::string> mime, std::string body) {
  return EmbeddedResource{TextResourceContents{std::move(uri), std::move(mime), std::move(body), std::nullopt},
                          std::nullopt, std::nullopt};
}

TEST(ToolResponseMarkdown, ErrorsAndEmptyResults) {
  // The error's data follows the message directly in parentheses, as compact JSON.
  ToolResult<CallToolResult> error = std::unexpected(ErrorData{-32602, "bad args", Json{{"field", "x"}}});
  EXPECT_EQ(tool_response_to_markdown(error),
            std::string(kHeader) + "**Error in Tool Response:**\n```\n-32602: bad args({\"field\":\"x\"})\n```\n");
  EXPECT_EQ(render({}), std::string(kHeader) + "*No textual output from tool.*\n");
}

TEST(ToolResponseMarkdown, TextIsFencedByItsShape) {
  // White space around a fenced text is dropped, including the no-break space written as C2 A0.
  // Text that stays plain keeps it, so three spaces come out as three spaces. "<br>" has no "</"
  // and "{ not closed" has no closing brace, so neither is fenced.
  const std::pair<std::string, std::string> cases[] = {
      {"  {\"a\": 1}  ", "```json\n{\"a\": 1}\n```\n"},
      {"\n[1, 2]\xC2\xA0", "```json\n[1, 2]\n```\n"},
      {"<p>hi</p>", "```xml\n<p>hi</p>\n```\n"},
      {"<br>", "<br>\n\n"},
      {"   ", "   \n\n"},
      {"plain words", "plain words\n\n"},
      {"{ not closed", "{ not closed\n\n"},
  };
  for (const auto& [in, piece] : cases) {
    // The input is added to the failure message, since all cases share this one line.
    EXPECT_EQ(render({text(in)}), std::string(kHeader) + piece) << in;
  }
}

TEST(ToolResponseMarkdown, AudienceDecidesWhatIsShown) {
  // "a" is for the assistant alone and "c" for nobody, so both are missing. "b" names the user
  // among others and "d" has no annotations, so both appear.
  EXPECT_EQ(render({text("a", std::vector<Role>{Role::Assistant}), text("b", std::vector<Role>{Role::Assistant, Role::User}),
                    text("c", std::vector<Role>{}), text("d")}),
            std::string(kHeader) + "b\n\nd\n\n");
}

TEST(ToolResponseMarkdown, BinaryAndResourceItems) {
  const std::string base64 = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk";
  // The type "image/" with nothing after the slash still counts as an image. The four text
  // resources take the steps of the language choice in turn: a known ending wins over the MIME
  // type (main.rs), an unknown ending falls back to it (notes.txt), and no word is written when
  // the type is missing (README) or is "text" (the URI ending in a dot).
  std::vector<McpContent> items{
      ImageContent{base64, "image/png", std::nullopt, std::nullopt},
      ImageContent{"JVBERi0x", "application/pdf", std::nullopt, std::nullopt},
      ImageContent{"abc", "image/", std::nullopt, std::nullopt},
      AudioContent{"AAAA", "audio/wav", std::nullopt, std::nullopt},
      ResourceLink{"file:///x", "x"},
      EmbeddedResource{BlobResourceContents{"file:///a.bin", std::nullopt, "AAAABBBB", std::nullopt}, std::nullopt,
                       std::nullopt},
      text_resource("file:///src/main.rs", "text/x-rust", "\nfn main() {}\n"),
      text_resource("file:///notes.txt", "text/plain", "n"),
      text_resource("README", std::nullopt, "r"),
      text_resource("file:///x.", "text", "e"),
  };
  // The items must appear in the order given, one piece directly after the other. The line feeds
  // around the Rust source are trimmed inside its fence.
  EXPECT_EQ(render(items), std::string(kHeader) +
                               "**Image:** `(type: image/png, data: first 30 chars of base64...)`\n\n"
                               "**Binary Content:** `(type: application/pdf, length: 8 bytes)`\n\n"
                               "**Image:** `(type: image/, data: first 30 chars of base64...)`\n\n"
                               "[audio content not displayed in Markdown export]\n\n"
                               "[resource link]\n\n"
                               "**Binary File:** `file:///a.bin` (type: unknown, 8 bytes)\n\n"
                               "**File:** `file:///src/main.rs`\n```rust\nfn main() {}\n```\n\n"
                               "**File:** `file:///notes.txt`\n```text/plain\nn\n```\n\n"
                               "**File:** `README`\n```\nr\n```\n\n"
                               "**File:** `file:///x.`\n```\ne\n```\n\n");
}

}  // namespace
}  // namespace tovan::markdown_export
