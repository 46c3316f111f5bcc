/*
 * Checks the telemetry form of messages as exact compact JSON, which fixes key order as well as
 * content. A table of cases covers roles, joining and most part types, each built with the message
 * builders and passed through message_json; a separate test covers a tool response that holds an
 * error.
 */
#include "tovan/gen_ai_telemetry/message_json.hpp"

#include <gtest/gtest.h>

namespace tovan::gen_ai_telemetry {
namespace {

using conversation::Json;
using conversation::Message;

std::string form(const Message& m) { return conversation::compact_json(message_json(m)); }

// Builds a successful result with a single text item and the error flag left unset.
conversation::CallToolResult text_result(std::string text) {
  conversation::CallToolResult r;
  r.content.push_back(conversation::TextContent{std::move(text), std::nullopt, std::nullopt});
  return r;
}

TEST(MessageJson, RolesAndJoinedParts) {
  struct Case {
    Message message;
    std::string expected;
  };
  // The arguments stay unset, so the expected form below has to show an empty object for them.
  conversation::CallToolRequestParams call;
  call.name = "dev__shell";
  std::vector<Case> cases;
  // An empty message keeps its own role and an empty list of parts.
  cases.push_back({Message::assistant(), R"j({"role":"assistant","parts":[]})j"});
  cases.push_back({Message::assistant().with_text("Hel").with_text("lo"),
                   R"j({"role":"assistant","parts":[{"type":"text","content":"Hello"}]})j"});
  // Two reasoning items join, while the texts on either side stay apart because they are not
  // neighbours; "sig" does not appear in the output.
  cases.push_back({Message::assistant()
                       .with_text("a")
                       .with_content(conversation::thinking_content("t1", "sig"))
                       .with_content(conversation::thinking_content("t2", "sig"))
                       .with_text("b"),
                   R"j({"role":"assistant","parts":[{"type":"text","content":"a"},{"type":"reasoning","content":"t1t2"},)j"
                   R"j({"type":"text","content":"b"}]})j"});
  // The user's message takes the role "tool" since its only item is a tool response, and the
  // response holds the bare result without a status.
  cases.push_back({Message::user().with_content(conversation::tool_response_content("c1", text_result("out"))),
                   R"j({"role":"tool","parts":[{"type":"tool_call_response","id":"c1","response":{"content":[{"type":"text","text":"out"}]}}]})j"});
  // An empty expected string marks the case that is checked by role and number of parts instead of
  // by its full text.
  cases.push_back({Message::user()
                       .with_content(conversation::tool_response_content("c1", text_result("out")))
                       .with_text("and"),
                   ""});
  cases.push_back({Message::assistant().with_content(conversation::tool_request_content("c2", call)),
                   R"j({"role":"assistant","parts":[{"type":"tool_call","id":"c2","name":"dev__shell","arguments":{}}]})j"});
  // The error's data follows the message in parentheses, here the 7 in "boom(7)".
  cases.push_back({Message::assistant().with_content(conversation::tool_request_content(
                       "c3", std::unexpected(conversation::ErrorData{-32603, "boom", Json(7)}))),
                   R"j({"role":"assistant","parts":[{"type":"tool_call_error","id":"c3","error":"-32603: boom(7)"}]})j"});
  // The redacted "x" must not appear, and the document's encoded data passes through unchanged
  // with a null name.
  cases.push_back({Message::assistant().with_content(conversation::RedactedThinkingContent{"x"}).with_content(
                       conversation::DocumentContent{"ZGF0YQ==", "application/pdf", std::nullopt}),
                   R"j({"role":"assistant","parts":[{"type":"redacted_reasoning"},{"type":"blob","modality":"document",)j"
                   R"j("mime_type":"application/pdf","name":null,"content":"ZGF0YQ=="}]})j"});
  for (const auto& c : cases) {
    Json got = message_json(c.message);
    if (c.expected.empty()) {
      // A tool response next to text keeps the message's own role.
      EXPECT_EQ(got["role"], "user");
      EXPECT_EQ(got["parts"].size(), 2u);
      continue;
    }
    EXPECT_EQ(form(c.message), c.expected);
  }
}

TEST(MessageJson, FailedToolResponseCarriesTheErrorText) {
  // A response that holds an error is still a tool response, so the role stays "tool". With no
  // data attached, the text ends after the message.
  Message m = Message::user().with_content(
      conversation::tool_response_content("c1", std::unexpected(conversation::ErrorData{-32603, "boom", std::nullopt})));
  EXPECT_EQ(form(m), R"j({"role":"tool","parts":[{"type":"tool_call_response","id":"c1","response":{"error":"-32603: boom"}}]})j");
}

}  // namespace
}  // namespace tovan::gen_ai_telemetry
