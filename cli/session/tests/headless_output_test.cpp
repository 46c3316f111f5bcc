/*
 * Checks the exact text of encoded events and what a HeadlessTurn writes, stores and returns in
 * each output mode. A Capture records every sink call as one string, so the number of strings is
 * also the number of writes. The turn tests feed a turn by hand, call finish, and compare the
 * recorded lines, the returned error and, where it matters, the conversation.
 */
#include "tovan/cli_session/headless_output.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace tovan::cli_session {
namespace {

using conversation::Json;
using ::testing::ElementsAre;

TEST(HeadlessEventTest, EncodedForms) {
  // A fixed id and creation time make the whole line predictable.
  Message empty = Message::assistant().with_id("m").with_created(3);
  EXPECT_EQ(encode_headless_event(MessageEvent{empty}),
            R"({"type":"message","message":{"id":"m","role":"assistant","created":3,"content":[],"metadata":{"userVisible":true,"agentVisible":true}}})");
  // The raw string expects a backslash and an n, not a real line feed, which is what keeps an
  // event on one line.
  EXPECT_EQ(encode_headless_event(NotificationEvent{"ext", HeadlessLog{"line\nnext"}}),
            R"({"type":"notification","extension_id":"ext","log":{"message":"line\nnext"}})");
  // An absent total and message are expected as null, not left out.
  EXPECT_EQ(encode_headless_event(NotificationEvent{"ext", HeadlessProgress{0.5, {}, {}}}),
            R"({"type":"notification","extension_id":"ext","progress":{"progress":0.5,"total":null,"message":null}})");
  // The whole number 1 is held as a double, so it is written as 1.0.
  EXPECT_EQ(encode_headless_event(NotificationEvent{"ext", HeadlessProgress{1, 2.0, "half"}}),
            R"({"type":"notification","extension_id":"ext","progress":{"progress":1.0,"total":2.0,"message":"half"}})");
  EXPECT_EQ(encode_headless_event(ErrorEvent{"boom"}), R"({"type":"error","error":"boom"})");
  // With nothing counted, only total_tokens appears; the other keys are omitted.
  EXPECT_EQ(encode_headless_event(CompleteEvent{}), R"({"type":"complete","total_tokens":null})");
  // The empty fourth field is the cache read count, whose key must be missing, while the infinite
  // cost must keep its key and show null.
  UsageTotals totals{30, 10, 20, {}, 4, std::numeric_limits<double>::infinity()};
  EXPECT_EQ(encode_headless_event(CompleteEvent{totals}),
            R"({"type":"complete","total_tokens":30,"input_tokens":10,"output_tokens":20,"cache_write_input_tokens":4,"cost_usd":null})");

  // A priority stored as 0.1 is written with its single-precision digits.
  Message annotated = Message::user().with_created(1).with_content(
      conversation::TextContent{"x", {}, conversation::Annotations{{}, 0.1f, {}}});
  EXPECT_THAT(encode_headless_event(MessageEvent{annotated}), ::testing::HasSubstr(R"("priority":0.1})"));
}

TEST(HeadlessEventTest, ModeSelectionIsExact) {
  EXPECT_EQ(output_mode_from("json"), OutputMode::Json);
  EXPECT_EQ(output_mode_from("stream-json"), OutputMode::StreamJson);
  // The wrong case is not corrected; it falls back to Text.
  EXPECT_EQ(output_mode_from("JSON"), OutputMode::Text);
  EXPECT_EQ(output_mode_from("text"), OutputMode::Text);
}

// The sink captures this, so a Capture must stay in place and outlive the turn that writes to it.
struct Capture {
  std::vector<std::string> lines;
  OutputSink sink() {
    // The view points into a string that is gone after the call, so the text is copied.
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
};

// The arrow marks text made by the subagent callback, so a test can tell which of the two
// formatters ran.
NotificationTexts texts() {
  return NotificationTexts{[](const Json& data) { return data.is_string() ? data.get<std::string>() : data.dump(); },
                           [](std::string_view id, std::string_view tool) {
                             return std::string(id) + " -> " + std::string(tool);
                           }};
}

TEST(HeadlessTurnTest, StreamJsonWritesPartsAndCompletes) {
  // The conversation starts with one user message, which counts in the sizes checked later.
  conversation::Conversation conv({Message::user().with_created(1).with_text("hi")});
  Capture out;
  HeadlessTurn turn(OutputMode::StreamJson, false, conv, out.sink(), texts());
  turn.on_message(Message::assistant().with_id("a").with_created(2).with_text("Hel"));
  turn.on_message(Message::assistant().with_id("a").with_created(2).with_text("lo"));
  turn.on_notification("dev", LoggingNotification{Json("working")});
  // The tool name is a number here, so the data still counts as a subagent request but the name
  // must fall back to "unknown".
  turn.on_notification("sub", LoggingNotification{Json{{"type", "subagent_tool_request"},
                                                       {"subagent_id", "s1"},
                                                       {"tool_call", Json{{"name", 5}}}}});
  turn.on_notification("dev", ProgressNotification{1, {}, "step"});
  auto error = turn.finish(false, [] { return UsageTotals{5, {}, {}, {}, {}, {}}; });
  EXPECT_FALSE(error);
  // Two message parts, three notifications and the closing event make six lines.
  ASSERT_EQ(out.lines.size(), 6u);
  EXPECT_THAT(out.lines[0], ::testing::HasSubstr(R"("content":[{"type":"text","text":"Hel"}])"));
  EXPECT_THAT(out.lines[1], ::testing::HasSubstr(R"("content":[{"type":"text","text":"lo"}])"));
  EXPECT_EQ(out.lines[2], "{\"type\":\"notification\",\"extension_id\":\"dev\",\"log\":{\"message\":\"working\"}}\n");
  EXPECT_THAT(out.lines[3], ::testing::HasSubstr(R"("message":"s1 -> unknown")"));
  EXPECT_EQ(out.lines[5], "{\"type\":\"complete\",\"total_tokens\":5}\n");
  // The first line feed in each line must be its last character, so no event spans two lines.
  for (const auto& line : out.lines) {
    EXPECT_EQ(line.find('\n'), line.size() - 1);
  }
  // Both parts share the id "a" and were joined in the conversation, although they were written as
  // separate lines.
  ASSERT_EQ(conv.size(), 2u);
  EXPECT_EQ(conv.messages()[1].as_concat_text(), "Hello");
}

// Each case sets off one of the three error sources of a non-interactive turn, and each must end
// in the same kind of error event.
TEST(HeadlessTurnTest, RunErrorsEndTheStream) {
  struct Case {
    const char* name;
    bool cancelled;
    std::optional<std::string> stream_error;
    bool error_item;
    std::string expected;
  } cases[] = {
      {"stream error", false, "connection reset", false, "connection reset"},
      {"cancelled", true, std::nullopt, false, "Headless run interrupted"},
      {"error item", false, std::nullopt, true, "quota gone"},
  };
  for (const auto& c : cases) {
    conversation::Conversation conv({Message::user().with_created(1).with_text("hi")});
    Capture out;
    HeadlessTurn turn(OutputMode::StreamJson, false, conv, out.sink(), texts());
    if (c.error_item) {
      // The error item comes after a text item, so finish has to look past the first item to find
      // it.
      turn.on_message(Message::assistant().with_created(2).with_text("partial").with_content(
          conversation::ErrorContent{conversation::ErrorContentKind::Other, "quota gone"}));
    }
    if (c.stream_error) {
      turn.on_stream_error(*c.stream_error);
    }
    // Records whether finish asked for totals, which it must not do when a stream-json run fails.
    bool asked = false;
    auto error = turn.finish(c.cancelled, [&] {
      asked = true;
      return UsageTotals{};
    });
    EXPECT_EQ(error, c.expected) << c.name;
    EXPECT_FALSE(asked) << c.name;
    ASSERT_FALSE(out.lines.empty());
    // Only the last line is compared, because the error item case has already written its message
    // line.
    EXPECT_EQ(out.lines.back(), "{\"type\":\"error\",\"error\":\"" + c.expected + "\"}\n") << c.name;
  }
}

TEST(HeadlessTurnTest, JsonModeWritesOneDocument) {
  Message hidden = Message::user().with_created(1).with_text("context");
  // A message hidden from the user stays in the conversation but must be missing from the
  // document.
  hidden.metadata.user_visible = false;
  conversation::Conversation conv({hidden, Message::user().with_created(1).with_text("hi")});
  Capture out;
  HeadlessTurn turn(OutputMode::Json, false, conv, out.sink(), texts());
  turn.on_message(Message::assistant().with_id("a").with_created(2).with_text("ok"));
  // Json mode has no place for notifications, so this must leave no trace.
  turn.on_notification("dev", LoggingNotification{Json("ignored")});
  // The run is cancelled and no totals are available, yet a document is still due, with a null
  // total and the status "error".
  auto error = turn.finish(true, [] { return std::optional<UsageTotals>(); });
  EXPECT_EQ(error, "Headless run interrupted");
  ASSERT_EQ(out.lines.size(), 1u);
  // The whole text is compared, which fixes the two-space indent, the key order, a null id for a
  // message without one, and the final line feed.
  EXPECT_EQ(out.lines[0],
            "{\n  \"messages\": [\n    {\n      \"id\": null,\n      \"role\": \"user\",\n      \"created\": 1,\n"
            "      \"content\": [\n        {\n          \"type\": \"text\",\n          \"text\": \"hi\"\n        }\n"
            "      ],\n      \"metadata\": {\n        \"userVisible\": true,\n        \"agentVisible\": true\n      }\n"
            "    },\n    {\n      \"id\": \"a\",\n      \"role\": \"assistant\",\n      \"created\": 2,\n"
            "      \"content\": [\n        {\n          \"type\": \"text\",\n          \"text\": \"ok\"\n        }\n"
            "      ],\n      \"metadata\": {\n        \"userVisible\": true,\n        \"agentVisible\": true\n      }\n"
            "    }\n  ],\n  \"metadata\": {\n    \"total_tokens\": null,\n    \"status\": \"error\"\n  }\n}\n");
}

TEST(HeadlessTurnTest, InteractiveStreamErrorsAreWrittenAtOnce) {
  conversation::Conversation conv({Message::user().with_created(1).with_text("hi")});
  Capture out;
  HeadlessTurn turn(OutputMode::StreamJson, true, conv, out.sink(), texts());
  turn.on_stream_error("oops");
  // The error line has to be there before finish is called.
  EXPECT_THAT(out.lines, ElementsAre("{\"type\":\"error\",\"error\":\"oops\"}\n"));
  // An interactive turn goes on after a stream error, so finish returns no error and closes with a
  // complete event.
  EXPECT_FALSE(turn.finish(false, [] { return UsageTotals{}; }));
  EXPECT_EQ(out.lines.back(), "{\"type\":\"complete\",\"total_tokens\":null}\n");
}

TEST(HeadlessTurnTest, MessagesThatAskTheUserAreRecognised) {
  using conversation::ActionRequired;
  // The elicitation is put first, so a check that stopped at the first request would give the
  // wrong answer.
  Message both = Message::assistant()
                     .with_content(ActionRequired{conversation::Elicitation{"e", "m", Json::object()}})
                     .with_content(ActionRequired{conversation::ToolConfirmation{"c", "t", Json::object(), {}}});
  EXPECT_EQ(pending_answer(both), PendingAnswer::ToolConfirmation);
  EXPECT_EQ(pending_answer(Message::assistant().with_content(
                ActionRequired{conversation::Elicitation{"e", "m", Json::object()}})),
            PendingAnswer::Elicitation);
  // A confirmation response is also an ActionRequired, but it answers a question and so asks for
  // nothing.
  EXPECT_EQ(pending_answer(Message::user().with_content(ActionRequired{
                conversation::ToolConfirmationResponse{"c", conversation::Permission::AllowOnce}})),
            PendingAnswer::None);
}

TEST(HeadlessTurnTest, TextModeWritesNothing) {
  conversation::Conversation conv({Message::user().with_created(1).with_text("hi")});
  Capture out;
  HeadlessTurn turn(OutputMode::Text, false, conv, out.sink(), texts());
  turn.on_message(Message::assistant().with_created(2).with_text("ok"));
  turn.on_stream_error("bad");
  // Nothing is written in text mode, so the returned error is the caller's only way to learn of
  // the failure.
  EXPECT_EQ(turn.finish(false, [] { return UsageTotals{}; }), "bad");
  EXPECT_TRUE(out.lines.empty());
  // The mode name is inserted just as it is passed, in lower case here.
  EXPECT_THAT(approval_required_error("approve"),
              ::testing::StartsWith("Tool approval required in non-interactive mode with TovanMode::approve. This is"));
}

}  // namespace
}  // namespace tovan::cli_session
