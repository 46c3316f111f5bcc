// The tool traffic a model without native tool calls reads as text, one row per kind of
// item; a message without tool traffic passes as it was.
#include <gtest/gtest.h>

#include <tovan/agent/request_messages.hpp>

namespace tovan::agent {
namespace {

using conversation::Message;

// Takes either parsed call parameters or a std::unexpected error, so one helper builds both
// readable and unreadable requests.
conversation::ToolRequest request(conversation::ToolResult<conversation::CallToolRequestParams> call) {
  return conversation::ToolRequest{"t1", std::move(call), std::nullopt, std::nullopt};
}
conversation::ToolResponse response(conversation::ToolResult<conversation::CallToolResult> result) {
  return conversation::ToolResponse{"t1", std::move(result), std::nullopt};
}

// Each row places one tool item after a plain text and compares the text it turns into. Rows cover
// success, missing parts and failure, for requests and responses alike.
TEST(ToolMessagesAsText, EachToolItemBecomesItsText) {
  conversation::CallToolRequestParams call;
  call.name = "dev__shell";
  // The arguments are indented on their own and pasted in without shifting, so in the expected
  // text "command" sits two spaces in, level with "arguments", and both closing braces start their
  // lines.
  call.arguments = conversation::Json{{"command", "ls"}, {"opts", {{"all", true}}}};
  conversation::CallToolRequestParams bare;
  bare.name = "dev__list";
  conversation::CallToolResult result;
  // The image has no text form and vanishes without leaving an empty line: the two texts are
  // joined by a single line break.
  result.content = {conversation::TextContent{"line one"}, conversation::ImageContent{},
                    conversation::TextContent{"line two"}};
  // The error's data is written as compact JSON in parentheses straight after the message, with no
  // space between.
  const conversation::ErrorData failed{-32603, "it broke", conversation::Json{{"why", "disk"}}};
  struct Case {
    const char* name;
    conversation::MessageContent item;
    std::string text;
  };
  const Case cases[] = {
      {"call", request(call),
       "Using tool: dev__shell\n{\n  \"name\": \"dev__shell\",\n  \"arguments\": {\n  \"command\": \"ls\",\n"
       "  \"opts\": {\n    \"all\": true\n  }\n}\n}"},
      {"call without arguments", request(bare),
       "Using tool: dev__list\n{\n  \"name\": \"dev__list\",\n  \"arguments\": null\n}"},
      {"unreadable call", request(std::unexpected(conversation::ErrorData{-32602, "bad json", std::nullopt})),
       "Tool request failed"},
      {"result", response(result), "Tool result:\nline one\nline two"},
      {"result without text", response(conversation::CallToolResult{}), "Tool result:\n"},
      {"error", response(std::unexpected(failed)), "Tool error: -32603: it broke({\"why\":\"disk\"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    conversation::Message m = conversation::Message::assistant().with_text("before").with_content(c.item);
    // The id and the metadata get values other than the defaults so the checks below can show that
    // a converted message loses both. Its creation time is kept.
    m.id = "msg_1";
    m.metadata.user_visible = false;
    auto out = convert_tool_messages_to_text({m});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0].id);
    EXPECT_EQ(out[0].metadata, conversation::MessageMetadata{});
    EXPECT_EQ(out[0].created, m.created);
    ASSERT_EQ(out[0].content.size(), 2u);
    EXPECT_EQ(std::get<conversation::TextContent>(out[0].content[0]).text, "before");
    EXPECT_EQ(std::get<conversation::TextContent>(out[0].content[1]).text, c.text);
  }
  // With no tool item nothing is rebuilt, so id and metadata survive here, unlike in the rows
  // above.
  conversation::Message plain = conversation::Message::user().with_text("just text");
  plain.id = "msg_2";
  plain.metadata.turn_context = true;
  EXPECT_EQ(convert_tool_messages_to_text({plain}), std::vector<conversation::Message>{plain});
}

}  // namespace
}  // namespace tovan::agent
