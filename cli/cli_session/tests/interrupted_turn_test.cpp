/*
 * Checks how handle_interrupted_messages mends a conversation that stopped in the middle of a
 * turn. Each case loads a list of messages into a new session, runs the repair and compares three
 * results: the conversation reduced to short strings by shape, the input hint, and whether the
 * closing line was printed. The decision depends on the last message and, for the error text and
 * the hint, on the interrupt flag.
 */
#include <gmock/gmock.h>

#include "session_test_support.hpp"

namespace tovan::cli_session::testing {
namespace {

using conversation::Message;

constexpr const char* kLine = "Yes \xE2\x80\x94 what would you like me to do?";

// Builds an assistant message with one tool request per id. With valid false each request holds an
// error in place of its parameters, as when a call's arguments could not be read; such a request
// still needs a response.
Message with_requests(std::vector<std::string> ids, bool valid = true) {
  auto m = Message::assistant().with_text("calling");
  for (auto& id : ids) {
    conversation::ToolResult<conversation::CallToolRequestParams> call;
    if (valid) {
      call = conversation::CallToolRequestParams{std::nullopt, "dev__echo", std::nullopt, std::nullopt, std::nullopt};
    } else {
      call = std::unexpected(conversation::ErrorData{-32602, "bad arguments", std::nullopt});
    }
    m.content.push_back(conversation::tool_request_content(std::move(id), std::move(call)));
  }
  return m;
}

// Only the metadata flag sets this apart from a prompt the user typed; the role is the same.
Message turn_context() {
  auto m = Message::user().with_text("context for this turn");
  m.metadata.turn_context = true;
  return m;
}

Message tool_responses() {
  return Message::user().with_content(conversation::tool_response_content("old", conversation::CallToolResult{}));
}

// A short form of a conversation: role letter and text, tool items by id.
std::vector<std::string> shape(const conversation::Conversation& conversation) {
  std::vector<std::string> out;
  for (const auto& m : conversation.messages()) {
    std::string s = m.role == conversation::Role::User ? "U:" : "A:";
    for (const auto& item : m.content) {
      // Tool requests add nothing to the string, so an assistant message with two open calls still
      // reads "A:calling".
      if (const auto* t = std::get_if<conversation::TextContent>(&item)) s += t->text;
      // A successful response gives "[old]"; a failed one adds code and message, as in "[a -32603
      // Interrupted by the user to make a correction]".
      if (const auto* r = std::get_if<conversation::ToolResponse>(&item)) {
        s += "[" + r->id + (r->tool_result ? "" : " " + std::to_string(r->tool_result.error().code) + " " +
                                                      r->tool_result.error().message) +
             "]";
      }
    }
    out.push_back(s);
  }
  return out;
}

class InterruptedTurn : public SessionFixture {};

TEST_F(InterruptedTurn, RepairByWhatTheConversationEndsWith) {
  // The leading space is the one shape puts between the id and the code.
  const std::string interrupted = " -32603 Interrupted by the user to make a correction";
  const std::string failed = " -32603 An uncaught error happened during tool use";
  struct Case {
    const char* what;
    std::vector<Message> before;
    bool interrupt;
    std::vector<std::string> after;
  };
  // Open requests get one user message with an error response per id, then the closing line. A
  // trailing prompt is removed before the line is added, and trailing turn context is removed even
  // when several stand in a row. When the removal uncovers an assistant message with open
  // requests, as in the sixth case, nothing more is added.
  const std::vector<Case> cases = {
      {"open requests, interrupted",
       {Message::user().with_text("go"), with_requests({"a", "b"})},
       true,
       {"U:go", "A:calling", "U:[a" + interrupted + "][b" + interrupted + "]", std::string("A:") + kLine}},
      {"open requests, failed; invalid calls count too",
       {with_requests({"x"}, false)},
       false,
       {"A:calling", "U:[x" + failed + "]", std::string("A:") + kLine}},
      {"an unanswered prompt is dropped",
       {Message::assistant().with_text("hi"), Message::user().with_text("do it")},
       true,
       {"A:hi", std::string("A:") + kLine}},
      {"turn context after tool responses goes, the responses stay",
       {tool_responses(), turn_context(), turn_context()},
       true,
       {"U:[old]", std::string("A:") + kLine}},
      {"a text answer is left alone", {Message::user().with_text("q"), Message::assistant().with_text("a")}, true,
       {"U:q", "A:a"}},
      {"requests are looked for only in the message that was last",
       {with_requests({"r"}), turn_context()},
       true,
       {"A:calling"}},
      {"a user message without content is left alone", {Message::user()}, false, {"U:"}},
      {"nothing to repair", {}, true, {}},
  };
  for (const auto& c : cases) {
    auto session = make_session();
    session.conversation = conversation::Conversation(c.before);
    // Starting from Idle makes a change to Interrupted visible, and shows that a failed turn
    // leaves the hint as it was.
    session.completion_cache->hint_state = input::HintState::Idle;
    // Drops whatever creating the session printed, so the search below sees the repair's output
    // alone.
    take_out();
    session.handle_interrupted_messages(c.interrupt);
    EXPECT_EQ(shape(session.conversation), c.after) << c.what;
    // The hint follows the flag and not the repair: it becomes Interrupted even for the empty
    // conversation.
    EXPECT_EQ(session.completion_cache->hint_state,
              c.interrupt ? input::HintState::Interrupted : input::HintState::Idle)
        << c.what;
    // Whether the line must be printed is derived from the expected messages: it is shown exactly
    // when it is also the last one. The empty check keeps back() from being called on an empty
    // list.
    const bool line_added = !c.after.empty() && c.after.back() == std::string("A:") + kLine;
    EXPECT_EQ(take_out().find("what would you like me to do?") != std::string::npos, line_added) << c.what;
  }
}

}  // namespace
}  // namespace tovan::cli_session::testing
