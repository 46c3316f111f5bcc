/*
 * Checks the message that closes tool requests which never got an answer. The helpers build
 * assistant messages with requests and user messages with responses; the tests pass two message
 * lists to cancelled_tool_responses and look at the single user message, or nothing, that comes
 * back.
 */
#include "tovan/state_machine/cancelled_tool_calls.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tovan::state_machine::inference {
namespace {

namespace conv = tovan::conversation;
using Messages = std::vector<Message>;

conv::MessageContent request(std::string id, std::optional<conv::Json> metadata = std::nullopt) {
  conv::CallToolRequestParams params;
  params.name = "shell";
  conv::ToolRequest r{std::move(id), params, std::move(metadata), std::nullopt};
  return r;
}
Message calls(std::vector<conv::MessageContent> items) {
  Message m = Message::assistant();
  m.content = std::move(items);
  return m;
}
Message answers(std::string id) {
  return Message::user().with_content(conv::tool_response_content(std::move(id), conv::CallToolResult{}));
}

// Keeps the order of the content and passes over other content kinds, so the order of the answers
// can be compared too.
std::vector<std::string> response_ids(const Message& m) {
  std::vector<std::string> ids;
  for (const auto& c : m.content) {
    if (const auto* r = std::get_if<conv::ToolResponse>(&c)) {
      ids.push_back(r->id);
    }
  }
  return ids;
}

TEST(CancelledToolResponses, NothingWhenEveryRequestIsAnswered) {
  EXPECT_FALSE(cancelled_tool_responses(Messages{Message::user().with_text("q")}, Messages{}));
  // A response with the same id closes the request even though it sits in the other list.
  EXPECT_FALSE(cancelled_tool_responses(Messages{calls({request("a")})}, Messages{answers("a")}));
}

TEST(CancelledToolResponses, AnswersOpenRequestsOnceFirstListFirst) {
  const auto meta = conv::Json{{"origin", "x"}};
  // b is answered within the first list. a is open and turns up again in the second, after c, so
  // the result has to be a then c, with a only once.
  const Messages first{calls({request("a", meta), request("b")}), answers("b")};
  const Messages second{calls({request("c"), request("a")})};
  auto out = cancelled_tool_responses(first, second);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->role, conv::Role::User);
  EXPECT_FALSE(out->id);
  EXPECT_GT(out->created, 0);
  EXPECT_TRUE(out->metadata.user_visible);
  EXPECT_TRUE(out->metadata.agent_visible);
  EXPECT_EQ(response_ids(*out), (std::vector<std::string>{"a", "c"}));

  const auto& a = std::get<conv::ToolResponse>(out->content[0]);
  // The request's metadata is carried over to its response. c had none, so its response has none
  // either.
  EXPECT_EQ(a.metadata, meta);
  ASSERT_TRUE(a.tool_result);
  EXPECT_EQ(a.tool_result->is_error, true);
  ASSERT_EQ(a.tool_result->content.size(), 1u);
  EXPECT_EQ(std::get<conv::TextContent>(a.tool_result->content[0]).text, "Tool call was cancelled before execution");
  EXPECT_FALSE(a.tool_result->structured_content);
  EXPECT_FALSE(std::get<conv::ToolResponse>(out->content[1]).metadata);
}

}  // namespace
}  // namespace tovan::state_machine::inference
