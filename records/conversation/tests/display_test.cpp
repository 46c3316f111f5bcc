/*
 * Checks the short readable text that display_text gives for a content item, through one table of
 * items and their exact expected strings. Plain text comes back as it is, and the other kinds
 * become a bracketed label with a few chosen details. Image data, thinking signatures and
 * confirmation arguments stay out of the label.
 */
#include "tovan/conversation/display.hpp"

#include <gtest/gtest.h>

namespace tovan::conversation {
namespace {

TEST(DisplayTest, TextFormOfEveryKind) {
  CallToolRequestParams call{{}, "name", Json{{"a", 1}}, {}, {}};
  // A call without arguments still displays, as Args: null, while given arguments are printed as
  // JSON indented by two spaces.
  CallToolRequestParams no_args{{}, "name", {}, {}, {}};
  // An absent document name leaves just the type, but an empty one counts as present and leaves
  // two spaces after the colon. Error data is appended in compact form, so code -32602, message
  // bad and data {"x":1} give -32602: bad({"x":1}).
  struct Case {
    MessageContent item;
    std::string text;
  } cases[] = {
      {text_content(""), ""},
      {text_content("hi"), "hi"},
      {ImageContent{"d", "image/png", {}, {}}, "[Image: image/png]"},
      {DocumentContent{"d", "application/pdf", {}}, "[Document: application/pdf]"},
      {DocumentContent{"d", "application/pdf", ""}, "[Document:  (application/pdf)]"},
      {DocumentContent{"d", "application/pdf", "a.pdf"}, "[Document: a.pdf (application/pdf)]"},
      {tool_request_content("1", call), "[ToolRequest: Tool: name, Args: {\n  \"a\": 1\n}]"},
      {tool_request_content("1", no_args), "[ToolRequest: Tool: name, Args: null]"},
      {tool_request_content("1", std::unexpected(ErrorData{-32602, "bad", {}})),
       "[ToolRequest: Invalid tool call: -32602: bad]"},
      {tool_response_content("1", std::unexpected(ErrorData{-32602, "bad", {}})), "[ToolResponse: Error: -32602: bad]"},
      {tool_response_content("1", std::unexpected(ErrorData{-32602, "bad", Json{{"x", 1}}})),
       "[ToolResponse: Error: -32602: bad({\"x\":1})]"},
      {tool_response_content("1", CallToolResult{}), "[ToolResponse: 0 content item(s)]"},
      {ToolConfirmationRequest{"1", "shell", Json::object(), {}}, "[ToolConfirmationRequest: shell]"},
      {ActionRequired{ToolConfirmation{"1", "shell", Json::object(), {}}}, "[ActionRequired: ToolConfirmation for shell]"},
      {ActionRequired{Elicitation{"1", "pick", Json::object()}}, "[ActionRequired: Elicitation - pick]"},
      {ActionRequired{ElicitationResponse{"e1", nullptr, ElicitationAction::Accept}},
       "[ActionRequired: ElicitationResponse for e1]"},
      {ActionRequired{ToolConfirmationResponse{"c1", Permission::Cancel}},
       "[ActionRequired: ToolConfirmationResponse for c1]"},
      {thinking_content("why", "sig"), "[Thinking: why]"},
      {RedactedThinkingContent{"x"}, "[RedactedThinking]"},
      {SystemNotificationContent{SystemNotificationType::InlineMessage, "note", Json(1)}, "[SystemNotification: note]"},
      {ErrorContent{ErrorContentKind::Authentication, "denied"}, "[Error: denied]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_text(c.item), c.text);
  }
}

}  // namespace
}  // namespace tovan::conversation
