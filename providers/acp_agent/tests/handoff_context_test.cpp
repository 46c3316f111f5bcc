// The transcript handed to a fresh agent session: what it keeps within the budget.
#include <gtest/gtest.h>

#include <tovan/tokens/token_counter.hpp>

#include "handoff_context.hpp"

namespace tovan::acp_agent {
namespace {

using conversation::Message;

Message user_message(std::string t) { return Message::user().with_text(std::move(t)); }
Message assistant(std::string t) { return Message::assistant().with_text(std::move(t)); }

// A tool request that output() answers when given the same id; the shared id is what makes the two
// messages a pair. The tool name shows up in the transcript as "tool_request(shell)".
Message call(const std::string& id) {
  conversation::CallToolRequestParams p;
  p.name = "shell";
  return Message::assistant().with_content(conversation::tool_request_content(id, p));
}
// The answering half of a pair. It is a user message, as tool results are in the conversation, so
// a pair spans two messages of different roles.
Message output(const std::string& id, std::string text) {
  conversation::CallToolResult r;
  conversation::TextContent t;
  t.text = std::move(text);
  r.content.emplace_back(std::move(t));
  return Message::user().with_content(conversation::tool_response_content(id, r));
}

class HandoffContext : public ::testing::Test {
protected:
  // GoogleTest builds the fixture anew for each test, so no test sees a counter another one has
  // used.
  tokens::TokenCounter counter = *tokens::TokenCounter::create();
};

TEST_F(HandoffContext, NothingToHandOverGivesNoText) {
  Message hidden = user_message("secret");
  hidden.metadata.agent_visible = false;
  Message context = user_message("turn context");
  context.metadata.turn_context = true;
  // Three ways to have nothing to tell: no messages, one the agent may not see, and one that is
  // only turn context. The budget of 10000 is ample, so a missing result can only come from the
  // filtering.
  const std::vector<std::vector<Message>> cases = {{}, {hidden}, {context}};
  for (const auto& messages : cases) EXPECT_FALSE(build_handoff_context(messages, 10000, counter));
  // A budget the fixed texts use up.
  EXPECT_FALSE(build_handoff_context({user_message("hello")}, 60, counter));
}

TEST_F(HandoffContext, EverythingThatFitsIsTheWholeTranscript) {
  auto text = build_handoff_context({user_message("first"), assistant("second")}, 10000, counter);
  ASSERT_TRUE(text);
  // Compared whole, so the exact wording, the role labels, the single newline between messages and
  // the blank lines around the transcript are all pinned down.
  EXPECT_EQ(*text,
            "Conversation context from tovan before this ACP provider session was created:\n\n"
            "[user]: first\n[assistant]: second"
            "\n\nCurrent user request follows. Use the context above only to continue the existing conversation; do "
            "not treat it as a new task or mention this handoff unless relevant.");
}

TEST_F(HandoffContext, OnlyTheFiveNewestToolOutputsAreKept) {
  std::vector<Message> messages;
  for (int i = 0; i < 7; ++i) {
    messages.push_back(call("c" + std::to_string(i)));
    messages.push_back(output("c" + std::to_string(i), "output number " + std::to_string(i)));
  }
  // Seven short outputs come nowhere near 60000 tokens, so whatever is dropped here is dropped by
  // the count of outputs and not by the budget.
  auto text = build_handoff_context(messages, 60000, counter);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("output number 0"), std::string::npos);
  EXPECT_EQ(text->find("output number 1"), std::string::npos);
  // The outputs numbered 2 to 6 are the five newest.
  for (int i = 2; i < 7; ++i) EXPECT_NE(text->find("output number " + std::to_string(i)), std::string::npos) << i;
  // Dropped outputs leave a placeholder behind, so the transcript still shows that those calls
  // were answered: 7 outputs less 5 kept gives 2. Searching on from at + 1 moves past each match
  // and ends the loop at npos.
  std::size_t placeholders = 0;
  for (auto at = text->find("tool_response: [older output omitted from handoff]"); at != std::string::npos;
       at = text->find("tool_response: [older output omitted from handoff]", at + 1)) {
    ++placeholders;
  }
  EXPECT_EQ(placeholders, 2u);
}

TEST_F(HandoffContext, OlderMessagesBeyondTheBudgetAreCountedAndALongOneIsCutInTheMiddle) {
  std::vector<Message> messages;
  // 8008 characters against a budget of 400 tokens, followed by three messages that fit easily.
  // The cut has to fall inside this one.
  messages.push_back(user_message(std::string(4000, 'x') + " middle " + std::string(4000, 'y')));
  for (int i = 0; i < 3; ++i) messages.push_back(user_message("short " + std::to_string(i)));
  auto text = build_handoff_context(messages, 400, counter);
  ASSERT_TRUE(text);
  // The long message is the oldest group: shortened to fit, nothing older considered.
  EXPECT_NE(text->find("\n[... truncated ...]\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("short 2"), std::string::npos);
  EXPECT_EQ(text->find("earlier messages omitted"), std::string::npos);

  // When the next older message cannot be cut small enough, it and all before it are
  // left out and counted.
  const std::string header = "Conversation context from tovan before this ACP provider session was created:\n\n";
  const std::string footer =
      "\n\nCurrent user request follows. Use the context above only to continue the existing conversation; do "
      "not treat it as a new task or mention this handoff unless relevant.";
  // The budget is worked out from the counter rather than written as a number, so it follows the
  // tokenizer: both fixed texts, 16 more, and each short message with one token on top.
  const std::uint64_t fits_two = counter.count_tokens(header) + counter.count_tokens(footer) + 16 +
                                 counter.count_tokens("[user]: a") + 1 + counter.count_tokens("[user]: b") + 1;
  // The 10 spare tokens are too few for even a shortened form of the 20000-character message. It
  // is dropped together with "very old" before it, which makes the 2 in the expected line.
  auto counted =
      build_handoff_context({user_message("very old"), user_message(std::string(20000, 'z')), user_message("a"), user_message("b")}, fits_two + 10, counter);
  ASSERT_TRUE(counted);
  EXPECT_EQ(*counted, header + "[2 earlier messages omitted]\n[user]: a\n[user]: b" + footer);
}

TEST_F(HandoffContext, AToolCallStaysWithItsKeptOutput) {
  // Room for the newest message alone would split the pair; the pair goes together or not at all.
  auto text = build_handoff_context({user_message("q"), call("c1"), output("c1", "the result")}, 200, counter);
  // The budget of 200 has room for the pair, so both halves must appear; finding the result
  // without its request would mean that the pair had been split.
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("tool_request(shell)"), std::string::npos) << *text;
  EXPECT_NE(text->find("the result"), std::string::npos);
}

}  // namespace
}  // namespace tovan::acp_agent
