// Which confirmations a loaded session asks for again: only unanswered ones of the
// current exchange.
#include <gtest/gtest.h>

#include <tovan/acp/pending_confirmations.hpp>

namespace tovan::acp::server {
namespace {

using conversation::ActionRequired;
using conversation::Message;
using conversation::ToolConfirmation;
using conversation::ToolConfirmationResponse;

// Puts conversations together from one-line message builders and asks two things of them: which
// confirmations are still pending, and whether an approved call has yet to run. The shared id ties
// a tool request, its confirmation, the answer and the result together, so rows differ only in
// which of these are present and where the prompts stand.
Message asks(const std::string& id) {
  return Message::assistant().with_content(ActionRequired{ToolConfirmation{id, "developer__shell", {{"command", "ls"}}, "ok?"}});
}
// Stored as the state machine stores it: hidden from both sides.
Message answers(const std::string& id) {
  auto m = Message::user().with_content(ActionRequired{ToolConfirmationResponse{id, conversation::Permission::AllowOnce}});
  m.metadata.user_visible = false;
  m.metadata.agent_visible = false;
  return m;
}
// The parameters are empty because the checks turn on the id alone.
Message request(const std::string& id) {
  return Message::assistant().with_content(
      conversation::ToolRequest{id, conversation::CallToolRequestParams{}, std::nullopt, std::nullopt});
}
Message responds(const std::string& id) {
  return Message::user().with_content(
      conversation::ToolResponse{id, conversation::CallToolResult{}, std::nullopt});
}
Message prompt(const std::string& text) { return Message::user().with_text(text); }

std::vector<std::string> ids(const std::vector<Message>& messages) {
  // Keeps the order in which the confirmations are returned.
  std::vector<std::string> out;
  for (const auto& c : pending_tool_confirmations(messages)) out.push_back(c.id);
  return out;
}

TEST(PendingConfirmations, OnlyUnansweredOnesOfTheLastExchangeAreAskedAgain) {
  struct Case {
    const char* name;
    std::vector<Message> messages;
    std::vector<std::string> pending;
  };
  // An answer or a result each settle a confirmation. In the fourth row "a" is still unanswered,
  // but the later prompt closes its exchange, so only "b" is left. Without a prompt the whole list
  // counts as the current exchange.
  const std::vector<Case> cases = {
      {"unanswered", {prompt("go"), request("a"), asks("a")}, {"a"}},
      {"answered", {prompt("go"), request("a"), asks("a"), answers("a")}, {}},
      {"already run", {prompt("go"), request("a"), asks("a"), responds("a")}, {}},
      {"before the last prompt", {prompt("go"), request("a"), asks("a"), prompt("next"), request("b"), asks("b")}, {"b"}},
      {"no prompt at all", {request("a"), asks("a"), request("b"), asks("b"), answers("b")}, {"a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(c.messages), c.pending) << c.name;
}

// Taking a vector lets the checks below pass plain braced lists.
bool answered_unrun(const std::vector<Message>& messages) { return has_answered_unrun_tool_call(messages); }

TEST(PendingConfirmations, AnsweredButUnrunNeedsRequestConfirmationAndAnswerWithoutResult) {
  // The answer is itself a user message; it must not be taken for a new prompt, or the request
  // before it would no longer count.
  EXPECT_TRUE(answered_unrun({prompt("go"), request("a"), asks("a"), answers("a")}));
  EXPECT_FALSE(answered_unrun({prompt("go"), request("a"), asks("a")}));
  EXPECT_FALSE(answered_unrun({prompt("go"), request("a"), asks("a"), answers("a"), responds("a")}));
  // Answered and never run, but the later prompt has ended that exchange.
  EXPECT_FALSE(answered_unrun({request("a"), asks("a"), answers("a"), prompt("later")}));
  EXPECT_FALSE(answered_unrun({}));
}

}  // namespace
}  // namespace tovan::acp::server
