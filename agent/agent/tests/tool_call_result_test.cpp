/*
 * Converts MCP tool results into the conversation's own record and checks what arrives. Each
 * content block becomes its typed counterpart in the same order, and the structured content, error
 * flag and metadata are carried along. One block that cannot be read turns the whole conversion
 * into an error.
 */
#include <gtest/gtest.h>

#include <tovan/agent/tool_call_result.hpp>

namespace tovan::agent {
namespace {

using conversation::Json;

mcp::CallToolResult result_with(Json content) {
  mcp::CallToolResult r;
  r.content = std::move(content);
  return r;
}

TEST(ToolCallResult, ASourcesResultBecomesTheConversationsRecordDirectly) {
  mcp::CallToolResult r = result_with(Json::parse(R"([
    {"type": "text", "text": "", "annotations": {"audience": ["assistant"]}},
    {"type": "image", "data": "aGk=", "mimeType": "image/png"},
    {"type": "resource_link", "uri": "file:///a", "name": "a"}])"));
  // Set after parsing, because the raw string literal above would keep the \x escapes as plain
  // characters, which JSON does not accept.
  r.content[0]["text"] = "hi\xF3\xA0\x81\x81there";  // with the tag character U+E0041
  r.structured_content = Json{{"n", 1}};
  r.is_error = true;
  r.meta = Json{{"k", "v"}};
  auto converted = to_tool_result(r);
  ASSERT_TRUE(converted) << converted.error().message;
  ASSERT_EQ(converted->content.size(), 3u);
  const auto& text = std::get<conversation::TextContent>(converted->content[0]);
  // Hidden tag characters are cleaned as the result joins the conversation.
  EXPECT_EQ(text.text, "hithere");
  ASSERT_TRUE(text.annotations);
  EXPECT_EQ(std::get<conversation::ImageContent>(converted->content[1]).mime_type, "image/png");
  EXPECT_EQ(std::get<conversation::ResourceLink>(converted->content[2]).uri, "file:///a");
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(converted->structured_content, (Json{{"n", 1}}));
  EXPECT_EQ(converted->is_error, true);
  EXPECT_EQ(converted->meta, (Json{{"k", "v"}}));
  EXPECT_FALSE(converted->result_type);

  // An empty content array is a valid result and not an error.
  auto plain = to_tool_result(result_with(Json::array()));
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->content.empty());
  EXPECT_FALSE(plain->is_error);
}

TEST(ToolCallResult, ABlockThatDoesNotReadIsAnInternalErrorNamingIt) {
  // Three ways to be unreadable: an unknown block type, a text block without its text, and an
  // element that is not an object.
  for (const char* content : {R"([{"type": "video", "data": "x"}])", R"([{"type": "text"}])", R"([7])"}) {
    auto converted = to_tool_result(result_with(Json::parse(content)));
    ASSERT_FALSE(converted) << content;
    EXPECT_EQ(converted.error().code, conversation::kInternalError);
    EXPECT_TRUE(converted.error().message.starts_with("Failed to read tool result: ")) << converted.error().message;
  }
}

}  // namespace
}  // namespace tovan::agent
