/*
 * Pins how stored message content is read back: which JSON forms are accepted, which are refused,
 * and the exact wording of each refusal. Small helpers run one decoder over raw text and hand back
 * either the error message or the decoded value, so a test line pairs an input with its outcome.
 * Tool calls and results sit in a status wrapper, which the helpers add around the part under
 * test. Several tests go on to encode the value again, because reading an older or looser form
 * must settle on one stored form.
 */
#include <gtest/gtest.h>

#include "tovan/conversation/message_decoding.hpp"
#include "tovan/conversation/message_encoding.hpp"

namespace tovan::conversation {
namespace {

// Error message of one item read from JSON text (duplicates visible), without position.
std::string item_error(const std::string& text) {
  auto r = json::from_text_with(text, decode_content);
  // Success is reported as "ok", so an input that is wrongly accepted shows up as a text mismatch.
  // message() leaves out the line and column that text() adds.
  return r ? "ok" : r.error().message();
}

std::string action_error(const std::string& text) {
  auto r = json::from_text_with(text, decode_action_required);
  return r ? "ok" : r.error().message();
}

// The order of the names is part of the expected error text, so a new content kind has to be added
// here in the decoder's order.
constexpr const char* kTags =
    "expected one of `text`, `image`, `document`, `toolRequest`, `toolResponse`, `toolConfirmationRequest`, "
    "`actionRequired`, `thinking`, `redactedThinking`, `systemNotification`, `error`";
// Raised when a wrapper fits neither the success nor the error shape. A wrapper whose shape fits
// but whose status disagrees gets the "Expected status" text instead.
constexpr const char* kNoShape = "data did not match any variant of untagged enum ResultFormat";

// The wrapper is pasted in as raw JSON, so a test can pass malformed or contradictory status
// objects.
std::string call(const std::string& wrapper) { return R"({"type":"toolRequest","id":"1","toolCall":)" + wrapper + "}"; }
std::string result(const std::string& wrapper) {
  return R"({"type":"toolResponse","id":"1","toolResult":)" + wrapper + "}";
}

// Items may be objects or arrays. In an array the tag comes first and isn't counted: ["text","hi"]
// has length 1 against the 3 fields of a text, and ["thinking","a","b","c"] has length 3 against
// 2. For wrappers, the fields present pick the shape and the status is then checked: "value" with
// status "error" reports that 'success' was expected. With both "value" and "error" present, the
// value shape is the one reported.
TEST(ContentDecodingTest, ItemErrorTexts) {
  struct Case {
    std::string json;
    std::string error;
  } cases[] = {
      {R"({"type":"text"})", "missing field `text`"},
      {R"({"type":"text","text":null})", "invalid type: null, expected a string"},
      {R"({"type":"text","text":"a","text":"b"})", "duplicate field `text`"},
      {R"({"type":"text","type":"text","text":"a"})", "duplicate field `type`"},
      {R"({"type":"text","text":"a","_meta":5})", "invalid type: integer `5`, expected a map"},
      {R"({"type":"reasoning","text":"x"})", std::string("unknown variant `reasoning`, ") + kTags},
      {R"({"type":"Text","text":"hi"})", std::string("unknown variant `Text`, ") + kTags},
      {R"({"type":1,"text":"hi"})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"text":"hi"})", "missing field `type`"},
      {"5", "invalid type: integer `5`, expected internally tagged enum MessageContentBlock"},
      {"null", "invalid type: null, expected internally tagged enum MessageContentBlock"},
      {"[]", "missing field `type`"},
      {R"(["text","hi"])", "invalid length 1, expected struct TextContent with 3 elements"},
      {R"(["thinking","a"])", "invalid length 1, expected struct ThinkingContentBlock with 2 elements"},
      {R"(["thinking","a","b","c"])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["redactedThinking"])", "invalid length 0, expected struct RedactedThinkingContentBlock with 1 element"},
      {R"(["redactedThinking","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["actionRequired"])", "invalid length 0, expected struct ActionRequired with 1 element"},
      {R"({"type":"actionRequired"})", "missing field `data`"},
      {R"({"type":"thinking","thinking":"x"})", "missing field `signature`"},
      {R"({"type":"image","data":"x"})", "missing field `mimeType`"},
      {R"({"type":"toolRequest","toolCall":{"status":"success","value":{"name":"t"}}})", "missing field `id`"},
      {R"({"type":"toolRequest","id":"1","tool_call":{}})", "missing field `toolCall`"},
      {R"({"type":"toolConfirmationRequest","id":"1","toolName":"t","arguments":null})",
       "invalid type: null, expected a map"},
      {R"({"type":"systemNotification","notificationType":"warning","msg":"m"})",
       "unknown variant `warning`, expected one of `thinkingMessage`, `progressMessage`, `inlineMessage`, "
       "`creditsExhausted`"},
      {R"({"type":"systemNotification","notificationType":{},"msg":"m"})",
       "invalid value: map, expected map with a single key"},
      {R"({"type":"systemNotification","notificationType":{"inlineMessage":1},"msg":"m"})",
       "invalid type: integer `1`, expected unit"},
      {R"({"type":"systemNotification","notificationType":3,"msg":"m"})",
       "invalid type: integer `3`, expected string or map"},
      {R"({"type":"error","kind":null,"message":"m"})", "invalid type: null, expected string or map"},
      {call(R"({"status":"error","value":{"name":"t"}})"), "Expected status 'success', got 'error'"},
      {call(R"({"status":"success","error":"x"})"), "Expected status 'error', got 'success'"},
      {call(R"({"status":"done"})"), kNoShape},
      {call(R"({"status":"success","value":{"arguments":{}}})"), kNoShape},
      {call(R"({"status":"error","error":{"code":1}})"), kNoShape},
      {result(R"({"status":"success","value":{}})"), kNoShape},
      {result(R"({"status":"success","value":{"resultType":"complete"}})"), kNoShape},
      {result(R"({"status":"success","value":{"content":[],"resultType":"input_required"}})"), kNoShape},
      {result(R"({"status":"success","value":null})"), kNoShape},
      {result(R"({"value":{"content":[]}})"), kNoShape},
      {result(R"({"status":"success","value":{"content":[{"type":"video"}]}})"), kNoShape},
      {result(R"({"status":"Success","value":{"content":[]}})"), "Expected status 'success', got 'Success'"},
      {result(R"({"status":"error","error":"x","value":{"content":[]}})"), "Expected status 'success', got 'error'"},
  };
  for (const auto& c : cases) {
    // The input is printed on a mismatch, since the cases have no names.
    EXPECT_EQ(item_error(c.json), c.error) << c.json;
  }
}

MessageContent read(const std::string& text) {
  auto r = json::from_text_with(text, decode_content);
  // A non-fatal check, so the helper can still return a value; a failed read yields a default item
  // and the caller's comparison fails as well.
  EXPECT_TRUE(r) << text << ": " << r.error().text();
  return r ? std::move(*r) : MessageContent{};
}

TEST(ContentDecodingTest, LenientForms) {
  // Key order is free, the tag need not come first, and unknown keys are skipped.
  EXPECT_EQ(read(R"({"text":"hi","type":"text","extra":[1,2]})"), text_content("hi"));
  // The two trailing nulls fill the optional fields, which makes up the length of 3 that
  // ["text","hi"] lacks.
  EXPECT_EQ(read(R"(["text","hi",null,null])"), text_content("hi"));
  EXPECT_EQ(read(R"(["thinking","a","b"])"), thinking_content("a", "b"));
  // A null optional field reads the same as an absent one.
  EXPECT_EQ(read(R"({"type":"document","data":"d","mimeType":"m","name":null})"),
            MessageContent(DocumentContent{"d", "m", {}}));
  // An unknown error kind falls back to Other, unlike an unknown notification type, which is
  // refused.
  EXPECT_EQ(read(R"({"type":"error","kind":"quota","message":"m"})"),
            MessageContent(ErrorContent{ErrorContentKind::Other, "m"}));
  // A plain enum name may also be written as a map with that single key, holding {} or null. A
  // number in that place is refused with "expected unit".
  EXPECT_EQ(read(R"({"type":"error","kind":{"authentication":{}},"message":"m"})"),
            MessageContent(ErrorContent{ErrorContentKind::Authentication, "m"}));
  EXPECT_EQ(read(R"({"type":"systemNotification","notificationType":{"inlineMessage":null},"msg":"m","data":null})"),
            MessageContent(SystemNotificationContent{SystemNotificationType::InlineMessage, "m", {}}));
  EXPECT_EQ(read(R"({"type":"toolConfirmationRequest","id":"1","toolName":"t","arguments":{"b":1,"a":2}})"),
            MessageContent(ToolConfirmationRequest{"1", "t", Json{{"b", 1}, {"a", 2}}, {}}));
  auto request = std::get<ToolRequest>(
      read(R"({"type":"toolRequest","id":"1","_meta":[1],"toolCall":{"status":"success","value":{"name":"t"}}})"));
  // The `_meta` of a tool request is kept as the JSON it was, even an array, while a text item
  // with `_meta` 5 is refused because it wants a map.
  EXPECT_EQ(request.tool_meta, Json::array({1}));
}

ToolResult<CallToolRequestParams> tool_call(const std::string& wrapper) {
  // std::get throws if the item was decoded as another kind, so a wrong tag ends the test here.
  return std::get<ToolRequest>(read(call(wrapper))).tool_call;
}
ToolResult<CallToolResult> tool_result(const std::string& wrapper) {
  return std::get<ToolResponse>(read(result(wrapper))).tool_result;
}

TEST(ContentDecodingTest, StatusWrappersAndOlderShapes) {
  // Missing and null arguments both come out as nullopt, not as an empty object.
  EXPECT_EQ(tool_call(R"({"status":"success","value":{"name":"t"}})")->arguments, std::nullopt);
  EXPECT_EQ(tool_call(R"({"status":"success","value":{"name":"t","arguments":null}})")->arguments, std::nullopt);
  // Arguments that are not an object are wrapped under the key "value", so "ls -la" becomes
  // {"value":"ls -la"} and nothing the call held is lost.
  EXPECT_EQ(tool_call(R"({"status":"success","value":{"name":"shell","arguments":"ls -la"}})")->arguments,
            (Json{{"value", "ls -la"}}));
  EXPECT_EQ(tool_call(R"({"status":"success","value":{"name":"t","arguments":[1,2]}})")->arguments,
            (Json{{"value", Json::array({1, 2})}}));
  // The unknown keys x and y vanish on re-encoding, and the keys of inputResponses come out
  // sorted, a before b.
  auto with_inputs = tool_call(R"({"status":"success","value":{"name":"t","inputResponses":{"b":1,"a":2},"x":1},"y":2})");
  EXPECT_EQ(compact_json(encode_tool_call(with_inputs)),
            R"({"status":"success","value":{"name":"t","inputResponses":{"a":2,"b":1}}})");

  // An older result is a bare array of content items. It is read as the content field and written
  // back in the current shape, with resultType and isError filled in.
  auto older = tool_result(R"({"status":"success","value":[{"type":"text","text":"ok"}]})");
  EXPECT_EQ(compact_json(encode_tool_result(older)),
            R"({"status":"success","value":{"resultType":"complete","content":[{"type":"text","text":"ok"}],"isError":false}})");
  EXPECT_TRUE(tool_result(R"({"status":"success","value":[]})")->content.empty());
  // An object without content is accepted when it has isError, although {} and a lone resultType
  // are refused in ItemErrorTexts.
  EXPECT_TRUE(tool_result(R"({"status":"success","value":{"isError":true}})")->is_error.value());

  auto error = tool_call(R"({"status":"error","error":"boom"})");
  // Reading error() is undefined when the result holds a value, so the test has to stop here in
  // that case.
  ASSERT_FALSE(error);
  // An error text with no code in front gets kInternalError.
  EXPECT_EQ(error.error(), (ErrorData{kInternalError, "boom", {}}));
}

// The encoder writes an error as "<code>: <message>"; reading keeps code and message, so
// any number of cycles leaves the stored text as it was.
TEST(ContentDecodingTest, StoredToolErrorsAreStableOverCycles) {
  // The message holds a colon of its own. The split must fall at the first one: "-32602: bad:
  // path" gives code -32602 and message "bad: path".
  MessageContent item = tool_response_content("1", std::unexpected(ErrorData{-32602, "bad: path", {}}));
  std::string text = compact_json(encode_content(item));
  for (int i = 0; i < 3; ++i) {
    MessageContent back = read(text);
    EXPECT_EQ(back, item);
    EXPECT_EQ(compact_json(encode_content(back)), text);
  }
  EXPECT_EQ(text, R"({"type":"toolResponse","id":"1","toolResult":{"status":"error","error":"-32602: bad: path"}})");

  // A text without a code, and the data suffix, stay fixed points after the first cycle.
  EXPECT_EQ(error_data_from_text("boom"), (ErrorData{kInternalError, "boom", {}}));
  // This is the text that "boom" turns into once written, and it reads back as the same error, so
  // the second cycle adds no further prefix.
  EXPECT_EQ(error_data_from_text("-32603: boom"), (ErrorData{kInternalError, "boom", {}}));
  // Without a space after the colon the number is not taken as a code, and the whole text stays
  // the message.
  EXPECT_EQ(error_data_from_text("12:x"), (ErrorData{kInternalError, "12:x", {}}));
  // The number doesn't fit in 32 bits. It stays in the message rather than being cut down to some
  // other code.
  EXPECT_EQ(error_data_from_text("99999999999: x"), (ErrorData{kInternalError, "99999999999: x", {}}));
  ErrorData with_data{5, "bad", Json{{"x", 1}}};
  ErrorData read_back = error_data_from_text(error_data_text(with_data));
  // The texts are compared, not the structs: the stored form has to hold still, wherever the data
  // ends up after reading.
  EXPECT_EQ(error_data_text(read_back), error_data_text(with_data));
}

TEST(ContentDecodingTest, ToolResultsAreCleanedToolCallsAreNot) {
  // A four-byte sequence that has to disappear from the text of tool results.
  const std::string tag = "\xF3\xA0\x81\x81";
  Json value = Json::parse(result(R"({"status":"success","value":{"content":[{"type":"text","text":"x"}]}})"));
  value["toolResult"]["value"]["content"][0]["text"] = "a" + tag + "b";
  // Starts from a parsed value instead of text, so the cleaning is shown to apply on this path
  // too.
  auto r = content_from_json(value);
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<TextContent>(std::get<ToolResponse>(*r).tool_result->content[0]).text, "ab");

  Json c = Json::parse(call(R"({"status":"success","value":{"name":"t","arguments":{"a":"x"}}})"));
  c["toolCall"]["value"]["arguments"]["a"] = "a" + tag;
  auto rc = content_from_json(c);
  ASSERT_TRUE(rc);
  // Call arguments must come through byte for byte, since a changed argument would be a different
  // call from the one recorded.
  EXPECT_EQ((*std::get<ToolRequest>(*rc).tool_call->arguments)["a"], "a" + tag);
}

// The tag may be a name or a zero-based index, so 4 is one past the last of the four variants.
// `arguments` and `user_data` have to be present. A permission follows the same rule as other
// plain enums: a name, or a map with exactly one key whose value is empty.
TEST(ActionRequiredDecodingTest, ErrorTexts) {
  struct Case {
    std::string json;
    std::string error;
  } cases[] = {
      {R"({"actionType":"toolConfirmation","id":"1","toolName":"t","arguments":null})",
       "invalid type: null, expected a map"},
      {R"({"actionType":"toolConfirmation","id":"1","toolName":"t"})", "missing field `arguments`"},
      {R"({"actionType":"elicitationResponse","id":"e","action":"decline"})", "missing field `user_data`"},
      {R"({"actionType":"toolConfirmationResponse","id":"x","permission":"Allow_Once"})",
       "unknown variant `Allow_Once`, expected one of `always_allow`, `allow_once`, `cancel`, `deny_once`, "
       "`always_deny`"},
      {R"({"actionType":"elicitationResponse","id":"e","user_data":1,"action":"ok"})",
       "unknown variant `ok`, expected one of `accept`, `decline`, `cancel`"},
      {R"({"actionType":"toolConfirmationResponse","id":"x","permission":{"cancel":1}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"actionType":"toolConfirmationResponse","id":"x","permission":1})",
       "invalid type: integer `1`, expected string or map"},
      {R"({"actionType":"toolConfirmationResponse","id":"x","permission":{"a":null,"b":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"actionType":4,"id":"q"})", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {R"({"actionType":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"actionType":"tool_confirmation"})",
       "unknown variant `tool_confirmation`, expected one of `toolConfirmation`, `elicitation`, "
       "`elicitationResponse`, `toolConfirmationResponse`"},
      {R"({"actionType":"elicitation","id":"q","message":"m"})", "missing field `requested_schema`"},
      {R"({"actionType":"elicitation","id":"q","message":"m","message":"n"})", "duplicate field `message`"},
      {R"({"actionType":"elicitation","actionType":"elicitation"})", "duplicate field `actionType`"},
      {R"({"id":"q"})", "missing field `actionType`"},
      {"[]", "missing field `actionType`"},
      {"5", "invalid type: integer `5`, expected internally tagged enum ActionRequiredData"},
      {R"(["toolConfirmationResponse","x"])",
       "invalid length 1, expected struct variant ActionRequiredData::ToolConfirmationResponse with 2 elements"},
      {R"(["toolConfirmationResponse","x","allow_once","more"])", "invalid length 3, expected 2 elements in sequence"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(action_error(c.json), c.error) << c.json;
  }
}

ActionRequiredData action(const std::string& text) {
  auto r = json::from_text_with(text, decode_action_required);
  // As in read(), a failure is recorded with its position and a default value is returned.
  EXPECT_TRUE(r) << text << ": " << r.error().text();
  return r ? std::move(*r) : ActionRequiredData{};
}

TEST(ActionRequiredDecodingTest, AcceptedForms) {
  // A null prompt counts as absent, and the tag may follow other keys.
  EXPECT_EQ(action(R"({"id":"1","actionType":"toolConfirmation","toolName":"t","arguments":{},"prompt":null})"),
            ActionRequiredData(ToolConfirmation{"1", "t", Json::object(), {}}));
  // A null user_data is present and so accepted, where a missing one is an error. A missing action
  // defaults to Accept.
  EXPECT_EQ(action(R"({"actionType":"elicitationResponse","id":"e","user_data":null})"),
            ActionRequiredData(ElicitationResponse{"e", nullptr, ElicitationAction::Accept}));
  EXPECT_EQ(action(R"({"actionType":"toolConfirmationResponse","id":"x","permission":"allow_once","extra":1})"),
            ActionRequiredData(ToolConfirmationResponse{"x", Permission::AllowOnce}));
  // Index 1 picks the second variant, Elicitation, so the order of the variants is part of the
  // accepted format.
  EXPECT_EQ(action(R"({"actionType":1,"id":"q","message":"m","requested_schema":{}})"),
            ActionRequiredData(Elicitation{"q", "m", Json::object()}));
  EXPECT_EQ(action(R"(["toolConfirmationResponse","x","always_deny"])"),
            ActionRequiredData(ToolConfirmationResponse{"x", Permission::AlwaysDeny}));
  // The array form may stop before the action, which then takes the same default as in the object
  // form.
  EXPECT_EQ(action(R"(["elicitationResponse","e",{}])"),
            ActionRequiredData(ElicitationResponse{"e", Json::object(), ElicitationAction::Accept}));
  EXPECT_EQ(action(R"({"actionType":"toolConfirmationResponse","id":"x","permission":{"cancel":null}})"),
            ActionRequiredData(ToolConfirmationResponse{"x", Permission::Cancel}));
  EXPECT_EQ(action(R"({"actionType":"toolConfirmationResponse","id":"x","permission":{"deny_once":{}}})"),
            ActionRequiredData(ToolConfirmationResponse{"x", Permission::DenyOnce}));
}

TEST(ContentListTest, ParsesTextAndFailsAsAWhole) {
  auto empty = parse_content_list(" [] ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(content_list_to_json_text({}), "[]");
  // The first item is valid, yet the caller gets no partial list: one bad item fails the whole
  // parse.
  auto bad = parse_content_list(R"([{"type":"text","text":"a"},{"type":"text"}])");
  ASSERT_FALSE(bad);
  // Column 43 is the closing brace of the second item, the point where `text` is known to be
  // missing. The first item ends at column 27, the comma is 28 and the second item opens at 29.
  EXPECT_EQ(bad.error().text(), "missing field `text` at line 1 column 43");
  // Whitespace around the list is fine, but anything else after it is an error.
  EXPECT_EQ(parse_content_list("[] x").error().message(), "trailing characters");
  EXPECT_EQ(parse_content_list("{}").error().message(), "invalid type: map, expected a sequence");
}

// Long texts are taken from the parsed value, short ones read as before: the list reads
// back as written either way, in its order, whatever sits beside the texts; a long text
// in a list that fails leaves only the failure.
TEST(ContentListTest, LongTextsReadBackWhole) {
  // 71,680 letters, then a newline and quotes. These must be escaped in JSON, so the long-text
  // route has to undo escapes as well.
  const std::string long_text = std::string(70 * 1024, 'a') + "\n\"end\"";
  TextContent annotated{long_text, std::nullopt, Annotations{}};
  annotated.annotations->audience = std::vector<Role>{Role::User};
  // Long texts stand among a short one, an image and an annotated one. The last is one character
  // longer than the others, so long texts put back in the wrong order would not compare equal.
  const std::vector<MessageContent> content{text_content("short"), text_content(long_text),
                                            ImageContent{"aGk=", "image/png", std::nullopt, std::nullopt},
                                            annotated, text_content(long_text + "x")};
  auto read = parse_content_list(content_list_to_json_text(content));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, content);
  // substr drops the newline and quotes at the end, leaving plain letters that can be pasted into
  // JSON without escaping.
  auto bad = parse_content_list(R"([{"type":"text","text":")" + long_text.substr(0, 70 * 1024) + R"("},{"type":"text"}])");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "missing field `text`");
}

}  // namespace
}  // namespace tovan::conversation
