/*
 * Checks the functions that read the state of a turn from its message list: where it began, what
 * kind of message came last, whether the assistant has finished, and its latest visible text.
 * Small builders make visible and hidden user messages, tool calls, tool results and errors, and
 * the tests feed in short lists of them. Empty lists and lists without a match are covered beside
 * the ordinary cases.
 */
#include "tovan/state_machine/conversation.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tovan::state_machine::conversation {
namespace {

namespace conv = tovan::conversation;
using Messages = std::vector<Message>;

Message user(std::string text) { return Message::user().with_text(std::move(text)); }
Message assistant(std::string text) { return Message::assistant().with_text(std::move(text)); }
Message hidden_user(std::string text) {
  Message m = user(std::move(text));
  m.metadata.user_visible = false;
  return m;
}
Message tool_result(std::string id) {
  return Message::user().with_content(conv::tool_response_content(std::move(id), conv::CallToolResult{}));
}
Message tool_call(std::string id) {
  conv::CallToolRequestParams params;
  params.name = "shell";
  return Message::assistant().with_content(conv::tool_request_content(std::move(id), params));
}
Message with_error(Message m) {
  return std::move(m).with_content(conv::ErrorContent{conv::ErrorContentKind::Other, "boom"});
}
TEST(Kickoff, IsTheLatestVisibleUserMessageWithoutToolResponses) {
  // A user message that has text but also a tool response must not count as a kickoff.
  Message mixed = user("also text");
  mixed.content.push_back(conv::tool_response_content("t9", conv::CallToolResult{}));
  const Messages turn{user("first"), assistant("a"), user("second"), tool_call("t1"),
                      tool_result("t1"), hidden_user("nudge"), mixed};
  auto slice = kickoff_slice(turn);
  ASSERT_TRUE(slice);
  // Seven messages with the kickoff at index 2 leave 5. Going back from the end, mixed holds a
  // tool response, "nudge" is hidden and the t1 result is no prompt, so "second" is the latest
  // match.
  ASSERT_EQ(slice->size(), 5u);
  EXPECT_EQ(slice->front().as_concat_text(), "second");
  EXPECT_EQ(kickoff_index(turn), 2u);

  // Each list lacks a match for its own reason: empty, no user message, only hidden or tool-result
  // ones, and text mixed with a tool response. The slice then gives an error and the index an
  // empty value.
  for (const Messages& none : {Messages{}, Messages{assistant("only")}, Messages{hidden_user("x"), tool_result("t")},
                               Messages{mixed}}) {
    auto missing = kickoff_slice(none);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "state machine conversation has no kickoff message");
    EXPECT_FALSE(kickoff_index(none));
  }
}

TEST(LastMessageKind, TellsToolResultsFromPromptsWhateverTheirVisibility) {
  EXPECT_EQ(last_message_kind(Messages{user("x")}), LastMessageKind::User);
  EXPECT_EQ(last_message_kind(Messages{hidden_user("x")}), LastMessageKind::User);
  EXPECT_EQ(last_message_kind(Messages{user("x"), assistant("y")}), LastMessageKind::Assistant);
  Message hidden_result = tool_result("t");
  // Unlike the kickoff search, the kind of the last message must not depend on visibility.
  hidden_result.metadata.user_visible = false;
  EXPECT_EQ(last_message_kind(Messages{hidden_result}), LastMessageKind::ToolResult);
  // Without a last message there is no kind to fall back on, so this is an error and not a
  // default.
  auto empty = last_message_kind(Messages{});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "cannot determine the role of an empty conversation");
}

TEST(FinalAnswer, OnlyAnAssistantMessageWithNothingLeftToDo) {
  Message thinking = assistant("done");
  // Thinking content beside the text must not stop the message from being final.
  thinking.content.push_back(conv::thinking_content("hmm", "sig"));
  Message confirmation = assistant("ok?");
  // This message has text too, so the pending confirmation alone has to keep it from being final.
  confirmation.content.push_back(conv::ActionRequired{conv::ToolConfirmation{"t", "shell", {}, std::nullopt}});
  struct Case {
    const char* name;
    Messages messages;
    bool expected;
  };
  const std::vector<Case> cases{
      {"text and thinking", {user("q"), thinking}, true},
      {"empty", {}, false},
      {"user last", {assistant("a"), user("q")}, false},
      {"tool request", {user("q"), tool_call("t")}, false},
      {"action required", {user("q"), confirmation}, false},
      {"error", {user("q"), with_error(assistant("a"))}, false},
  };
  for (const auto& c : cases) {
    // The case name is printed on failure, since the rows share this one check.
    EXPECT_EQ(ends_with_final_answer(c.messages), c.expected) << c.name;
  }
}

TEST(LatestAssistantText, SkipsAnswersWithoutVisibleText) {
  Message only_thinking = Message::assistant().with_content(conv::thinking_content("hmm", "sig"));
  conv::CallToolRequestParams params;
  params.name = "shell";
  // Text on both sides of a tool request shows that the parts are joined by a newline and that the
  // request between them is left out.
  Message two_texts =
      assistant("line one").with_content(conv::tool_request_content("t0", params)).with_text("line two");
  // Going back from the end, the thinking-only answer, the tool result and the bare tool call
  // offer no assistant text, so the search has to reach two_texts.
  EXPECT_EQ(latest_assistant_text(Messages{user("q"), two_texts, tool_call("t"), tool_result("t"), only_thinking}),
            "line one\nline two");
  // User text doesn't count, and the outcome is no value at all, not an empty string.
  EXPECT_EQ(latest_assistant_text(Messages{user("a"), user("b")}), std::nullopt);
}

}  // namespace
}  // namespace tovan::state_machine::conversation
