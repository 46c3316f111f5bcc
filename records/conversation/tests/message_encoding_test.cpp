/*
 * Pins the JSON that the encoders write for messages, metadata, usage and content items: the key
 * order, and which absent values are left out and which become null. The encode functions build a
 * Json value, which dump turns into compact text, while metadata_to_json_text and
 * content_list_to_json_text return text themselves. The two ways can differ in the digits of a
 * float priority, which FloatForm selects, and the last test holds them to the same bytes.
 */
#include "tovan/conversation/message_encoding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tovan::conversation {
namespace {

// Compact text of the JSON value form, where key order is visible.
std::string dump(const Json& j) { return compact_json(j); }

// An absent id is written as null, but absent metadata options are left out. agentVisible is
// written even when false, while a false steer is omitted.
TEST(MessageEncodingTest, MessageRecordKeysAndOmissions) {
  Message m = Message::user().with_created(-5);
  EXPECT_EQ(dump(encode_message(m)),
            R"({"id":null,"role":"user","created":-5,"content":[],"metadata":{"userVisible":true,"agentVisible":true}})");
  m.id = "m1";
  m.role = Role::Assistant;
  m.metadata.agent_visible = false;
  m.metadata.steer = false;
  EXPECT_EQ(dump(encode_message(m)),
            R"({"id":"m1","role":"assistant","created":-5,"content":[],"metadata":{"userVisible":true,"agentVisible":false}})");
}

TEST(MessageEncodingTest, FullMetadataInDeclaredOrder) {
  MessageMetadata md;
  md.inference = InferenceMetadata{"p", "m", "r", "s"};
  md.output_token_limit_reached = true;
  md.steer = true;
  md.turn_context = true;
  md.usage = MessageUsage{1, -2, 3, 4, 5, 1.0, CostSource::Estimated, 6, 7, true};
  // The outer container is a std::map, so its names come out sorted, a before b. The object inside
  // keeps the order in which its keys were given, y before x.
  md.operations = std::map<std::string, Json>{{"b", Json::object()}, {"a", Json{{"y", 1}, {"x", 2}}}};
  EXPECT_EQ(dump(encode_metadata(md)),
            R"({"userVisible":true,"agentVisible":true,"inference":{"provider":"p","requestedModel":"m","resolvedModel":"r","providerSessionId":"s"},)"
            R"("outputTokenLimitReached":true,"steer":true,"turnContext":true,)"
            R"("usage":{"inputTokens":1,"outputTokens":-2,"totalTokens":3,"cacheReadTokens":4,"cacheWriteTokens":5,"cost":1.0,"costSource":"estimated","elapsedMs":6,"timeToFirstTokenMs":7,"isCompaction":true},)"
            R"("operations":{"a":{"y":1,"x":2},"b":{}}})");
  // With nothing set the record is an empty object: absent counts are left out, and so is
  // isCompaction when false.
  EXPECT_EQ(dump(encode_message_usage(MessageUsage{})), "{}");
  MessageUsage nan_cost;
  // JSON has no NaN, so the cost key stays with null in place of the number, and the source is
  // still written beside it.
  nan_cost.cost = std::numeric_limits<double>::quiet_NaN();
  nan_cost.cost_source = CostSource::ProviderReported;
  EXPECT_EQ(dump(encode_message_usage(nan_cost)), R"({"cost":null,"costSource":"provider_reported"})");
  EXPECT_EQ(metadata_to_json_text(MessageMetadata{}), R"({"userVisible":true,"agentVisible":true})");
}

// This record has five fixed keys and writes null for a missing count, unlike the message usage
// above, which omits it. No usage at all is a bare null.
TEST(MessageEncodingTest, ProviderUsageWritesNulls) {
  EXPECT_EQ(dump(encode_usage(std::nullopt)), "null");
  EXPECT_EQ(dump(encode_usage(Usage{})),
            R"({"input_tokens":null,"output_tokens":null,"total_tokens":null,"cache_read_input_tokens":null,"cache_write_input_tokens":null})");
  EXPECT_EQ(dump(encode_usage(Usage{1, 2, 3, {}, 5})),
            R"({"input_tokens":1,"output_tokens":2,"total_tokens":3,"cache_read_input_tokens":null,"cache_write_input_tokens":5})");
}

TEST(MessageEncodingTest, EveryContentKind) {
  Annotations ann{std::vector<Role>{Role::User, Role::Assistant}, 0.5f, "2024-01-01T00:00:00Z"};
  // The null under a is a value of its own and is written. The names are sorted, so a comes before
  // b although b is listed first.
  CallToolRequestParams call{Json{{"m", 1}}, "dev__shell", Json{{"z", 1}, {"a", 2}},
                             std::map<std::string, Json>{{"b", 1}, {"a", nullptr}}, "st"};
  CallToolResult result;
  // 0.25, like the 0.5 above, is exact in binary, so its digits are the same in either float form
  // and these cases do not depend on the choice.
  result.content.push_back(TextContent{"t", {}, Annotations{{}, 0.25f, {}}});
  result.content.push_back(ImageContent{"i", "image/png", {}, {}});
  result.content.push_back(AudioContent{"a", "audio/wav", Json{{"k", 1}}, {}});
  result.content.push_back(EmbeddedResource{TextResourceContents{"u", "text/plain", "x", {}}, {}, {}});
  result.content.push_back(EmbeddedResource{BlobResourceContents{"u", {}, "YQ==", Json::object()}, {}, {}});
  // Size 0 and an empty Annotations are present values and are written, as "size":0 and
  // "annotations":{}.
  result.content.push_back(ResourceLink{"u", "n", "t", "d", "m", 0, std::vector<Icon>{Icon{"s", "image/png", std::vector<std::string>{"16x16"}, IconTheme::Dark}}, {}, Annotations{}});
  result.structured_content = Json::array({1});
  result.is_error = false;
  result.meta = Json::object();
  result.result_type = "complete";

  // Absence is handled per field: a missing prompt is written as null, but a missing document name
  // is left out. Notification data that holds a JSON null is written as null, while unset data is
  // omitted. Keys are not uniformly camelCase, since requested_schema and user_data are written
  // with underscores.
  struct Case {
    MessageContent item;
    // A failed tool call is written as one string that joins code, message and data, so the data's
    // quotes are escaped inside it. That case needs the raw-string delimiter j because its text
    // contains a parenthesis followed by a quote, which would end a plain raw string.
    const char* json;
  } cases[] = {
      {text_content("hi"), R"({"type":"text","text":"hi"})"},
      {TextContent{"hi", Json{{"k", 1}}, ann},
       R"({"type":"text","text":"hi","_meta":{"k":1},"annotations":{"audience":["user","assistant"],"priority":0.5,"lastModified":"2024-01-01T00:00:00Z"}})"},
      {ImageContent{"AA==", "image/png", {}, Annotations{}}, R"({"type":"image","data":"AA==","mimeType":"image/png","annotations":{}})"},
      {DocumentContent{"AA==", "application/pdf", {}}, R"({"type":"document","data":"AA==","mimeType":"application/pdf"})"},
      {DocumentContent{"AA==", "application/pdf", "a.pdf"},
       R"({"type":"document","data":"AA==","mimeType":"application/pdf","name":"a.pdf"})"},
      {ToolRequest{"r1", call, Json{{"k", "v"}}, Json(5)},
       R"({"type":"toolRequest","id":"r1","toolCall":{"status":"success","value":{"_meta":{"m":1},"name":"dev__shell","arguments":{"z":1,"a":2},"inputResponses":{"a":null,"b":1},"requestState":"st"}},"metadata":{"k":"v"},"_meta":5})"},
      {tool_request_content("r2", std::unexpected(ErrorData{-32602, "bad", Json{{"x", 1}}})),
       R"j({"type":"toolRequest","id":"r2","toolCall":{"status":"error","error":"-32602: bad({\"x\":1})"}})j"},
      {tool_response_content("r1", result),
       R"({"type":"toolResponse","id":"r1","toolResult":{"status":"success","value":{"resultType":"complete","content":[)"
       R"({"type":"text","text":"t","annotations":{"priority":0.25}},)"
       R"({"type":"image","data":"i","mimeType":"image/png"},)"
       R"({"type":"audio","data":"a","mimeType":"audio/wav","_meta":{"k":1}},)"
       R"({"type":"resource","resource":{"uri":"u","mimeType":"text/plain","text":"x"}},)"
       R"({"type":"resource","resource":{"uri":"u","blob":"YQ==","_meta":{}}},)"
       R"({"type":"resource_link","uri":"u","name":"n","title":"t","description":"d","mimeType":"m","size":0,"icons":[{"src":"s","mimeType":"image/png","sizes":["16x16"],"theme":"dark"}],"annotations":{}}],)"
       R"("structuredContent":[1],"isError":false,"_meta":{}}}})"},
      {tool_response_content("r3", CallToolResult{}),
       R"({"type":"toolResponse","id":"r3","toolResult":{"status":"success","value":{"content":[]}}})"},
      {ToolConfirmationRequest{"c", "shell", Json::object(), {}},
       R"({"type":"toolConfirmationRequest","id":"c","toolName":"shell","arguments":{},"prompt":null})"},
      {ToolConfirmationRequest{"c", "shell", Json{{"a", 1}}, "ok?"},
       R"({"type":"toolConfirmationRequest","id":"c","toolName":"shell","arguments":{"a":1},"prompt":"ok?"})"},
      {ActionRequired{ToolConfirmation{"c", "shell", Json::object(), {}}},
       R"({"type":"actionRequired","data":{"actionType":"toolConfirmation","id":"c","toolName":"shell","arguments":{},"prompt":null}})"},
      {ActionRequired{Elicitation{"e", "m", Json{{"type", "object"}}}},
       R"({"type":"actionRequired","data":{"actionType":"elicitation","id":"e","message":"m","requested_schema":{"type":"object"}}})"},
      {ActionRequired{ElicitationResponse{"e", nullptr, ElicitationAction::Decline}},
       R"({"type":"actionRequired","data":{"actionType":"elicitationResponse","id":"e","user_data":null,"action":"decline"}})"},
      {ActionRequired{ToolConfirmationResponse{"c", Permission::AlwaysDeny}},
       R"({"type":"actionRequired","data":{"actionType":"toolConfirmationResponse","id":"c","permission":"always_deny"}})"},
      {thinking_content("t", ""), R"({"type":"thinking","thinking":"t","signature":""})"},
      {RedactedThinkingContent{"x"}, R"({"type":"redactedThinking","data":"x"})"},
      {SystemNotificationContent{SystemNotificationType::CreditsExhausted, "m", {}},
       R"({"type":"systemNotification","notificationType":"creditsExhausted","msg":"m"})"},
      {SystemNotificationContent{SystemNotificationType::ThinkingMessage, "m", Json(nullptr)},
       R"({"type":"systemNotification","notificationType":"thinkingMessage","msg":"m","data":null})"},
      {ErrorContent{ErrorContentKind::ContextLengthExceeded, "m"}, R"({"type":"error","kind":"contextLengthExceeded","message":"m"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump(encode_content(c.item)), c.json);
  }
}

TEST(MessageEncodingTest, EnumerationTexts) {
  // Each array lists its texts in the numeric order of the enumeration, since the loops cast the
  // index. Inserting or moving an enumerator shifts the pairs, and a loop bound has to grow with
  // its array.
  const char* permissions[] = {"always_allow", "allow_once", "cancel", "deny_once", "always_deny"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_STREQ(permission_text(static_cast<Permission>(i)), permissions[i]);
  }
  const char* actions[] = {"accept", "decline", "cancel"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(elicitation_action_text(static_cast<ElicitationAction>(i)), actions[i]);
  }
  const char* kinds[] = {"authentication", "contextLengthExceeded", "creditsExhausted", "other"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(error_kind_text(static_cast<ErrorContentKind>(i)), kinds[i]);
  }
  const char* types[] = {"thinkingMessage", "progressMessage", "inlineMessage", "creditsExhausted"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(notification_type_text(static_cast<SystemNotificationType>(i)), types[i]);
  }
}

TEST(MessageEncodingTest, PriorityDigitsDependOnTheForm) {
  // 0.1f widened to double prints as 0.10000000149011612, while the text writer gives the short
  // digits 0.1. An infinite priority, tested below, has no JSON number and becomes null.
  MessageContent item = TextContent{"x", {}, Annotations{{}, 0.1f, {}}};
  EXPECT_EQ(dump(encode_content(item, FloatForm::Widened)),
            R"({"type":"text","text":"x","annotations":{"priority":0.10000000149011612}})");
  EXPECT_EQ(content_list_to_json_text({item}), R"([{"type":"text","text":"x","annotations":{"priority":0.1}}])");
  MessageContent inf = TextContent{"x", {}, Annotations{{}, std::numeric_limits<float>::infinity(), {}}};
  EXPECT_EQ(dump(encode_content(inf)), R"({"type":"text","text":"x","annotations":{"priority":null}})");
}

// A long text is written into the list's text where it lies: the bytes are those of the
// list's value, whatever the text holds and whatever sits beside it.
TEST(MessageEncodingTest, LongTextsWrittenInPlaceAsTheValueWouldBe) {
  const std::string body(70 * 1024, 'a');
  // Quotes, a backslash, control characters and multi-byte characters test the escaping after the
  // long run. Annotations{} makes the optional present, which the arrow accesses below need.
  TextContent annotated{body + " \"q\" \\ \n\t\x01 é 漢", Json{{"k", 1}}, Annotations{}};
  annotated.annotations->audience = std::vector<Role>{Role::User};
  annotated.annotations->priority = 0.1f;
  // Long texts stand beside a short one, an image and a thinking item, so the joins between items
  // are compared too. One text ends in bytes that are not valid UTF-8, and both writers have to
  // treat them alike.
  const std::vector<MessageContent> content{text_content("short"), text_content(body),
                                            ImageContent{"aGk=", "image/png", std::nullopt, std::nullopt}, annotated,
                                            text_content(body + "\xff\xfe bad"), thinking_content(body, "sig")};
  // Shortest has to be asked for here: the text writer uses it, and the widened digits of 0.1f
  // would differ.
  EXPECT_EQ(content_list_to_json_text(content), compact_json(encode_content_list(content, FloatForm::Shortest)));
}

}  // namespace
}  // namespace tovan::conversation
