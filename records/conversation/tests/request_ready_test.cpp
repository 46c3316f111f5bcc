/*
 * Checks a quick test for conversations that can be sent as they stand against the full repair it
 * lets a caller skip. A table of small conversations, each with its expected verdict, is built
 * from a few helpers. Each one goes through the quick check and then through filtering, repair and
 * merging, and that outcome is compared with merging the untouched messages. A new entry must
 * therefore satisfy both comparisons with a single flag.
 */
#include "tovan/conversation/request_ready.hpp"

#include <gtest/gtest.h>

#include "tovan/conversation/conversation.hpp"

namespace tovan::conversation {
namespace {

// The fixed creation value keeps these messages independent of when the test runs.
Message user(std::string text) { return Message::user().with_created(1).with_text(std::move(text)); }
Message assistant(std::string text) { return Message::assistant().with_created(1).with_text(std::move(text)); }
MessageContent request(std::string id) {
  return tool_request_content(std::move(id), CallToolRequestParams{{}, "tool", Json::object(), {}, {}});
}
// The default is one non-empty text. Passing {} explicitly gives a result with no items, which the
// empty-result case relies on.
MessageContent response(std::string id, std::vector<McpContent> items = {TextContent{"ok", {}, {}}}) {
  CallToolResult r;
  r.content = std::move(items);
  return tool_response_content(std::move(id), r);
}
// The audience annotation lists the user alone, which is what keeps the text from the agent.
TextContent for_user(std::string text) { return TextContent{std::move(text), {}, Annotations{std::vector<Role>{Role::User}, {}, {}}}; }

struct Case {
  const char* name;
  std::vector<Message> messages;
  // Expected both of the quick check and of the comparison with the repaired request.
  bool ready;
};

std::vector<Case> cases() {
  // `round` and `answer` share the id "c1": leaving `answer` out gives an unanswered call, and
  // adding another response with "c1" gives a duplicate.
  const Message round = assistant("calling").with_content(request("c1"));
  const Message answer = Message::user().with_content(response("c1"));
  Message hidden = user("hidden");
  hidden.metadata.agent_visible = false;
  // The reverse of `hidden`: the user does not see it but the agent still may, so a conversation
  // containing it stays ready.
  Message context = user("<turn-context>\nnow\n</turn-context>");
  context.metadata.user_visible = false;
  context.metadata.turn_context = true;
  // Accepted once in a conversation, but the same thought and signature in two assistant messages
  // needs a repair.
  const MessageContent signed_thought = thinking_content("thought", "sig");
  // Neighbouring messages of one role are fine, since merging joins them on both paths. Two texts
  // inside one assistant message are not: {"a", "b"} in a single message is turned down, while
  // "one" and "two" in separate messages pass.
  return {
      {"plain", {user("q"), assistant("a"), user("more")}, true},
      {"a tool round", {user("q"), round, answer, assistant("done"), user("thanks")}, true},
      {"thinking, several calls, a failed result and an image",
       {user("q").with_content(ImageContent{"AAA", "image/png"}),
        Message::assistant().with_content(signed_thought).with_text("two").with_content(request("a")).with_content(request("b")),
        Message::user().with_content(response("a")).with_content(tool_response_content("b", std::unexpected(ErrorData{1, "no", {}}))),
        assistant("end"), user("next")},
       true},
      {"empty", {}, false},
      {"leading assistant", {assistant("a"), user("q")}, false},
      {"trailing assistant", {user("q"), assistant("a")}, false},
      {"a hidden message", {user("q"), assistant("a"), hidden, user("b")}, false},
      {"a text the agent may not see", {user("q").with_content(for_user("mine"))}, false},
      {"a tool output the agent may not see",
       {user("q"), round, Message::user().with_content(response("c1", {TextContent{"ok", {}, {}}, for_user("x")})), user("n")},
       false},
      {"an empty tool result", {user("q"), round, Message::user().with_content(response("c1", {})), user("n")}, false},
      {"an orphaned result", {user("q"), assistant("a"), Message::user().with_content(response("zz")), user("n")}, false},
      {"a result given twice",
       {user("q"), round, answer, assistant("again"), Message::user().with_content(response("c1")), user("n")},
       false},
      {"an unanswered call", {user("q"), round, user("n")}, false},
      {"thinking in a user message", {user("q").with_content(thinking_content("t", "s"))}, false},
      {"a call in a user message", {user("q").with_content(request("c2"))}, false},
      {"a result in an assistant message", {user("q"), round, answer, assistant("a").with_content(response("c1")), user("n")}, false},
      {"two user messages in a row", {user("q"), user("q2")}, true},
      {"a turn context after the user's text", {user("q"), context, assistant("a"), user("b"), context}, true},
      {"a run of answers", {user("q"), round, answer, assistant("one"), assistant("two"), user("b")}, true},
      {"two results in a row", {user("q"), round, answer, Message::user().with_content(response("c1")), user("n")}, false},
      {"assistant texts side by side", {user("q"), assistant("a").with_text("b"), user("n")}, false},
      {"trailing white space", {user("q"), assistant("a \n"), user("n")}, false},
      {"an empty text", {user("q"), Message::assistant().with_text(""), user("n")}, false},
      {"signed thinking twice",
       {user("q"), Message::assistant().with_content(signed_thought).with_text("a"), user("n"),
        Message::assistant().with_content(signed_thought).with_text("b"), user("m")},
       false},
  };
}

// When the check passes, the request made in place (the runs of one kind joined) is the
// one the repair and merge would have made; each case it turns down does need a change.
TEST(NeedsNoRepair, OnlyWhenTheRequestIsTheConversationJoined) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(needs_no_repair(c.messages), c.ready);
    // The repair path starts from the agent-visible messages only, whereas the comparison below
    // merges the full list, so a hidden message makes the two differ.
    FixResult fixed = fix_conversation(Conversation(agent_visible_messages(c.messages)));
    const auto request = merge_consecutive_messages(std::move(fixed.conversation).take_messages(), false).messages;
    // Compares equality with the flag, so a case marked false fails if the repair changes nothing.
    // For "trailing assistant", the repaired request must differ from the merged {q, a}.
    EXPECT_EQ(request == merge_consecutive_messages(c.messages, false).messages, c.ready);
  }
}

}  // namespace
}  // namespace tovan::conversation
