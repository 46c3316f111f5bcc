// How one message of a turn looks to the client: its meta, its chunks, the fallback of
// an empty cut-off reply, and the items that end the turn.
#include <gtest/gtest.h>

#include <tovan/acp_protocol/message_payloads.hpp>
#include <tovan/json/json.hpp>

#include "parsed_json.hpp"

namespace tovan::acp_protocol {
namespace {

using conversation::ErrorContent;
using conversation::ErrorContentKind;
using conversation::SystemNotificationContent;
using conversation::SystemNotificationType;

using testing::parse;

// Uses a fixed creation time, which is why the expected texts below contain "created":7.
Message assistant(std::vector<MessageContent> content, bool limit = false) {
  Message m = Message::assistant();
  m.created = 7;
  m.content = std::move(content);
  m.metadata.output_token_limit_reached = limit;
  return m;
}

TEST(MessageMeta, EntriesFollowTheMessageAndMergeIntoWhatIsThere) {
  // The before text is the meta that already exists, after is the exact text expected once the
  // message's entries are merged in.
  struct Case {
    const char* name;
    Message message;
    bool steer;
    const char* before;
    const char* after;
  };
  Message with_id = assistant({conversation::text_content("hi")});
  with_id.id = "msg_1";
  Message negative = Message::user();
  negative.created = -5;
  Message steered = Message::user();
  steered.created = 0;
  steered.metadata.steer = true;  // the caller's flag decides, not the message's
  // The cases cover a missing id, a negative time, the cut-off fallback, and existing meta.
  // Foreign keys and toolCall survive a merge and an old created is overwritten in place, but a
  // "tovan" that is not an object is replaced as a whole.
  const Case cases[] = {
      {"no id", negative, false, "{}", R"({"tovan":{"created":-5}})"},
      {"id and steer", with_id, true, "{}", R"({"tovan":{"created":7,"messageId":"msg_1","steer":true}})"},
      {"own flag ignored", steered, false, "{}", R"({"tovan":{"created":0}})"},
      {"fallback",
       assistant({conversation::text_content(
                     std::string("Response stopped because the model reached its output-token limit."))},
                 true),
       false, "{}", R"({"tovan":{"created":7,"outputTokenLimitReached":true,"fallbackContent":true}})"},
      {"keeps toolCall", with_id, false, R"({"other":1,"tovan":{"toolCall":{"toolName":"x"},"created":1}})",
       R"({"other":1,"tovan":{"toolCall":{"toolName":"x"},"created":7,"messageId":"msg_1"}})"},
      {"string replaced", negative, false, R"({"tovan":"s"})", R"({"tovan":{"created":-5}})"},
      {"array replaced", negative, false, R"({"tovan":[1]})", R"({"tovan":{"created":-5}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json meta = parse(c.before);
    insert_message_meta(meta, c.message, c.steer);
    insert_message_meta(meta, c.message, c.steer);  // twice: still one copy of each key
    // Compared as text, so the order of the keys is checked along with their values.
    EXPECT_EQ(json::write(meta), c.after);
  }
}

// All conditions must hold together: an assistant message, the limit flag, and a single item with
// exactly this text. Each line below breaks one of them: a changed text, a second item even though
// it is empty, no flag, and the user role.
TEST(MessageMeta, FallbackContentIsExactlyTheOneFallbackTextOfACutOffReply) {
  const std::string text("Response stopped because the model reached its output-token limit.");
  Message user = Message::user();
  user.content.push_back(conversation::text_content(text));
  user.metadata.output_token_limit_reached = true;
  // Pins the length, so that an accidental edit of the text here is noticed.
  EXPECT_EQ(text.size(), 66u);
  EXPECT_TRUE(is_fallback_content(assistant({conversation::text_content(text)}, true)));
  EXPECT_FALSE(is_fallback_content(assistant({conversation::text_content(text + ".")}, true)));
  EXPECT_FALSE(is_fallback_content(assistant({conversation::text_content(text), conversation::text_content("")}, true)));
  EXPECT_FALSE(is_fallback_content(assistant({conversation::text_content(text)}, false)));
  EXPECT_FALSE(is_fallback_content(user));
}

// The second call must change nothing, because after the first one the message is no longer empty.
TEST(MessageMeta, OnlyAnEmptyCutOffAssistantMessageGainsTheFallback) {
  Message cut = assistant({}, true);
  apply_output_limit_fallback(cut);
  apply_output_limit_fallback(cut);
  ASSERT_EQ(cut.content.size(), 1u);
  EXPECT_EQ(std::get<conversation::TextContent>(cut.content[0]).text,
            "Response stopped because the model reached its output-token limit.");

  Message not_cut = assistant({});
  // An item with empty text still counts as content, so this message is left alone.
  Message has_text = assistant({conversation::text_content("")}, true);
  Message user = Message::user();
  user.metadata.output_token_limit_reached = true;
  for (Message* m : {&not_cut, &has_text, &user}) {
    // Compared with a copy taken before the call, which shows that no part of the message changed,
    // not just its content.
    Message before = *m;
    apply_output_limit_fallback(*m);
    EXPECT_EQ(*m, before);
  }
}

// The role picks user or agent chunks for text and images, but thinking is always an agent thought
// and an error an agent message, even within a user message. A message id appears twice, in the
// meta and at the top level.
TEST(MessageChunks, KindsByItemAndRoleWithMetaAndMessageId) {
  Message reply = assistant({});
  reply.id = "m9";
  Message user = Message::user();
  user.created = 0;
  // Only the audience is expected in the output; priority and time are dropped.
  conversation::ImageContent image{"AAA", "image/png", std::nullopt,
                                   conversation::Annotations{std::vector{conversation::Role::User}, 0.5f, "t"}};
  // With no audience nothing remains to write, so the annotations key is left out entirely.
  conversation::ImageContent priority_only{"BBB", "image/gif", std::nullopt,
                                           conversation::Annotations{std::nullopt, 0.5f, std::nullopt}};
  struct Case {
    MessageContent item;
    // Points at one of the messages above, which outlive the table.
    const Message* message;
    const char* expected;
  };
  const Case cases[] = {
      {conversation::text_content("hi"), &user,
       R"({"sessionUpdate":"user_message_chunk","content":{"type":"text","text":"hi"},"_meta":{"tovan":{"created":0}}})"},
      {conversation::text_content("yo"), &reply,
       R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"yo"},)"
       R"("_meta":{"tovan":{"created":7,"messageId":"m9"}},"messageId":"m9"})"},
      {image, &user,
       R"({"sessionUpdate":"user_message_chunk","content":{"type":"image","data":"AAA","mimeType":"image/png",)"
       R"("annotations":{"audience":["user"]}},"_meta":{"tovan":{"created":0}}})"},
      {priority_only, &user,
       R"({"sessionUpdate":"user_message_chunk","content":{"type":"image","data":"BBB","mimeType":"image/gif"},)"
       R"("_meta":{"tovan":{"created":0}}})"},
      {conversation::thinking_content("hmm", "sig"), &user,
       R"({"sessionUpdate":"agent_thought_chunk","content":{"type":"text","text":"hmm"},"_meta":{"tovan":{"created":0}}})"},
      {ErrorContent{ErrorContentKind::ContextLengthExceeded, "too long"}, &user,
       R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"too long"},"_meta":{"tovan":{"created":0}}})"},
  };
  for (const auto& c : cases) {
    // Two steps: the item becomes a bare chunk, if it has one, and then the message's meta and id
    // are added around it.
    auto chunk = chunk_item(c.item, *c.message);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(json::write(content_chunk_with_meta(*chunk, *c.message)), c.expected);
  }
  // Redacted thinking and tool requests give no chunk at all.
  EXPECT_FALSE(chunk_item(conversation::RedactedThinkingContent{"x"}, user));
  EXPECT_FALSE(chunk_item(conversation::tool_request_content("t", conversation::CallToolRequestParams{}), user));
}

// Tells which items stop a turn with an error. Exhausted credits do, whether they come as a
// notification or as an error item, and so does failed authentication; a too long context, other
// notifications and plain text do not.
TEST(TurnErrors, CreditsAndAuthenticationEndTheTurn) {
  // Varies only the attached data, from which the url is taken.
  auto credits = [](std::optional<Json> data) {
    return MessageContent{SystemNotificationContent{SystemNotificationType::CreditsExhausted, "out of credits", data}};
  };
  struct Case {
    const char* name;
    MessageContent item;
    std::optional<acp_protocol::Error> expected;
  };
  // top_up_url becomes url only if it is a string; a 5 is dropped while the reason stays. Credits
  // keep the item's own message, whereas authentication replaces "no key" with a fixed text.
  const Case cases[] = {
      {"notification with url", credits(parse(R"({"top_up_url":"https://x"})")),
       acp_protocol::Error{-32603, "out of credits", parse(R"({"reason":"credits_exhausted","url":"https://x"})")}},
      {"notification url not text", credits(parse(R"({"top_up_url":5})")),
       acp_protocol::Error{-32603, "out of credits", parse(R"({"reason":"credits_exhausted"})")}},
      {"notification without data", credits(std::nullopt),
       acp_protocol::Error{-32603, "out of credits", parse(R"({"reason":"credits_exhausted"})")}},
      {"other notification", SystemNotificationContent{SystemNotificationType::InlineMessage, "m", std::nullopt},
       std::nullopt},
      {"auth", ErrorContent{ErrorContentKind::Authentication, "no key"},
       acp_protocol::Error{-32000, "Authentication required", std::nullopt}},
      {"credits error", ErrorContent{ErrorContentKind::CreditsExhausted, "pay"},
       acp_protocol::Error{-32603, "pay", parse(R"({"reason":"credits_exhausted"})")}},
      {"context length", ErrorContent{ErrorContentKind::ContextLengthExceeded, "long"}, std::nullopt},
      {"text", conversation::text_content("x"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares optionals, so an error where none is expected fails as much as a wrong one.
    EXPECT_EQ(turn_error_from_content(c.item), c.expected);
  }
}

}  // namespace
}  // namespace tovan::acp_protocol
