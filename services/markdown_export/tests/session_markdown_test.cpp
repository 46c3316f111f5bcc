/*
 * Compares the session export with complete expected strings, so a changed space or line feed
 * fails a test. The helpers build messages and tool calls; one test covers a whole session, and
 * the other two send items through message_content_to_markdown, whose results carry no line feed
 * at the end.
 */
#include "tovan/markdown_export/session_markdown.hpp"

#include <gtest/gtest.h>

namespace tovan::markdown_export {
namespace {

using namespace conversation;

// Starts from the role's own factory, so the other fields keep what it sets, and then replaces the
// content.
Message with(Role role, std::vector<MessageContent> content) {
  Message m = role == Role::User ? Message::user() : Message::assistant();
  m.content = std::move(content);
  return m;
}

// The fixed id "t1" does not matter to the expected text, because the rendering of a call does not
// use it. A missing `arguments` is different from an empty object, and the cases below test both.
MessageContent call(std::string name, std::optional<Json> arguments) {
  CallToolRequestParams params;
  params.name = std::move(name);
  params.arguments = std::move(arguments);
  return tool_request_content("t1", std::move(params));
}

TEST(SessionMarkdown, HeadAndMessages) {
  EXPECT_EQ(session_to_markdown("Empty", {}), "# Session Export: Empty\n\n*(This session has no messages)*\n");

  CallToolResult result;
  result.content.push_back(TextContent{"ok", std::nullopt, std::nullopt});
  // The question's own line feeds have to vanish before the rule. The edit call lists "new" before
  // "old", because taking out "path" moves the last member into its place. The third message has
  // the user's role but holds just a tool response, so the expected text has no "### User:" over
  // it.
  const std::vector<Message> messages{
      with(Role::User, {text_content("question\n\n")}),
      with(Role::Assistant, {ThinkingContent{"a\nb", ""}, call("edit", Json::parse(R"({"path":"f.txt","old":"x","new":"y"})"))}),
      with(Role::User, {tool_response_content("t1", result)}),
  };
  EXPECT_EQ(session_to_markdown("Talk", messages),
            "# Session Export: Talk\n\n*Total messages: 3*\n\n---\n\n"
            "### User:\nquestion\n\n---\n\n"
            "### Assistant:\n**Thinking:**\n> a\n> b\n\n"
            "#### Tool Call: `edit` (namespace: `developer`)\n**Arguments:**\n*   **path**: `f.txt`\n"
            "*   **new**: `y`\n*   **old**: `x`\n\n---\n\n"
            "#### Tool Response:\nok\n\n---\n\n");
}

// Covers the shell layout with and without arguments, the namespace taken from the name or chosen
// by default, nested and empty values, and a failed request. The members of the longest case are
// expected in the order they were written, which relies on Json keeping that order.
TEST(SessionMarkdown, ToolCallSections) {
  struct Case {
    MessageContent item;
    std::string markdown;
  };
  // 90 characters, above the limit of 80 for a value on one line, so it is expected in a fence.
  const std::string long_text(90, 'z');
  const Case cases[] = {
      {call("shell", Json::parse(R"({"command":"  ls -la ","timeout":5})")),
       "#### Tool Call: `shell` (namespace: `developer`)\n**Arguments:**\n*   **command**:\n    ```sh\n    ls -la\n"
       "    ```\n*   **timeout**: \n    5"},
      {call("shell", std::nullopt), "#### Tool Call: `shell` (namespace: `developer`)\n**Arguments:**"},
      // Trimmed of white space outside ASCII too: the ideographic space, the no-break space.
      {call("shell", Json{{"command", "\u3000ls\u00a0"}}),
       "#### Tool Call: `shell` (namespace: `developer`)\n**Arguments:**\n*   **command**:\n    ```sh\n    ls\n    ```"},
      {call("ext__look", Json{{"long", "\u3000" + long_text + "\u3000"}}),
       "#### Tool Call: `look` (namespace: `ext`)\n**Arguments:**\n*   **long**: \n    ```\n" + long_text + "\n    ```"},
      {call("ext__look", Json::object()), "#### Tool Call: `look` (namespace: `ext`)\n**Arguments:**\n*empty object*"},
      {call("lookup", std::nullopt), "#### Tool Call: `lookup` (namespace: `Tool`)\n**Arguments:**\n*No arguments*"},
      {call("ext__look", Json{{"q", "a`b"}, {"list", Json::array({1, Json::object()})}, {"none", Json::array()},
                              {"long", long_text}}),
       "#### Tool Call: `look` (namespace: `ext`)\n**Arguments:**\n*   **q**: `a\\`b`\n*   **list**: \n    *   - \n"
       "        1\n    *   - \n        *empty object*\n*   **none**: \n    *   *empty list*\n*   **long**: \n    ```\n" +
           long_text + "\n    ```"},
      {tool_request_content("t2", std::unexpected(ErrorData{-32602, "bad", std::nullopt})),
       "**Error in Tool Call:**\n```\n-32602: bad\n```"},
  };
  // Each item is rendered as the whole content of a message, which is why the expected strings
  // stop without a final line feed.
  for (const auto& c : cases) EXPECT_EQ(message_content_to_markdown({c.item}), c.markdown);
}

TEST(SessionMarkdown, OtherItems) {
  // The 40 characters of image data must be cut to 30. The elicitation answer shows the JSON
  // printed over several lines with two spaces of indent.
  const std::vector<MessageContent> items{
      ImageContent{std::string(40, 'A'), "image/png", std::nullopt, std::nullopt},
      ActionRequired{ToolConfirmationResponse{"r1", Permission::DenyOnce}},
      ActionRequired{ElicitationResponse{"e1", Json{{"a", 1}}, ElicitationAction::Accept}},
      ErrorContent{ErrorContentKind::Other, "boom"},
      RedactedThinkingContent{"x"},
  };
  // The blank lines between items stay; just those after the last item are removed.
  EXPECT_EQ(message_content_to_markdown(items),
            "**Image:** `(type: image/png, data placeholder: " + std::string(30, 'A') + "...)`\n\n"
            "**Action Required** (tool_confirmation_response): r1 DenyOnce\n\n"
            "**Action Required** (elicitation_response): e1\n```json\n{\n  \"a\": 1\n}\n```\n\n"
            "**Error**: boom\n\n**Thinking:**\n> *Thinking was redacted*");
}

}  // namespace
}  // namespace tovan::markdown_export
