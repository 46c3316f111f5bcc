// The message records as the session records read and write them: the conversation
// model's one codec, checked against the texts the session files and rows rely on.
#include <gtest/gtest.h>

#include "tovan/conversation/message_decoding.hpp"
#include "tovan/conversation/message_encoding.hpp"
#include "tovan/json/json.hpp"

namespace tovan::conversation {
namespace {

// Pairs an input with the one string its outcome is compared to, so accepted and refused inputs
// can share a table.
struct Case {
  std::string text;
  std::string expected;  // the error message, or the text written back after reading
};

// Read turns a text into a result holding a value or an error, and Write turns that value back
// into text. EXPECT_EQ does not stop the loop, so later rows still run after a mismatch, and the
// input printed with the failure tells which row it was.
template <class Read, class Write>
void check(const std::vector<Case>& cases, Read read, Write write) {
  for (const auto& c : cases) {
    auto r = read(c.text);
    // Both outcomes land in one string, so a row that expects an error also fails when the text is
    // accepted, and a row that expects text fails with the error message shown.
    const std::string got = r ? write(*r) : r.error().message();
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

// Reading and writing are not mirror images here: a missing id is written back as null, an enum
// given as {"assistant":null} comes back as the plain string, and a five-element array is read by
// position. The error texts are compared whole, so a change of wording in the decoder breaks these
// rows.
TEST(MessageRecordsTest, MessageRecord) {
  // In the reasoning row four content items go in and one comes out: the item with a text becomes
  // a thinking block with an empty signature, while the one without text, the one whose text is 7
  // and the conversationCompacted item are dropped without an error. A capital letter changes
  // that: `Reasoning` is an unknown variant and fails the whole message. Its column 57 counts from
  // 1 and is the closing quote of that word, so editing anything earlier in the input moves it.
  check(
      {
          {R"({"role":"user","created":1700000000,"content":[],"metadata":{"userVisible":true,"agentVisible":true}})",
           R"({"id":null,"role":"user","created":1700000000,"content":[],"metadata":{"userVisible":true,"agentVisible":true}})"},
          {R"({"content":[],"metadata":{"userVisible":true,"agentVisible":true}})", "missing field `role`"},
          {R"({"role":"user","created":1,"content":[]})", "missing field `metadata`"},
          {R"({"role":"system","created":1,"content":[],"metadata":{"userVisible":true,"agentVisible":true}})",
           "unknown variant `system`, expected `user` or `assistant`"},
          {R"({"role":"user","created":1.5,"content":[],"metadata":{"userVisible":true,"agentVisible":true}})",
           "invalid type: floating point `1.5`, expected i64"},
          {R"({"role":"user","created":"1700000000","content":[],"metadata":{"userVisible":true,"agentVisible":true}})",
           "invalid type: string \"1700000000\", expected i64"},
          {R"({"role":{"assistant":null},"created":-1,"content":[],"metadata":{"userVisible":true,"agentVisible":true}})",
           R"({"id":null,"role":"assistant","created":-1,"content":[],"metadata":{"userVisible":true,"agentVisible":true}})"},
          {R"({"role":"user","created":1,"content":[],"content":[],"metadata":{"userVisible":true,"agentVisible":true}})",
           "duplicate field `content`"},
          {R"({"role":"user","created":1,"content":[{"type":"reasoning","text":"plan","id":"x"},{"type":"reasoning"},)"
           R"({"type":"reasoning","text":7},{"type":"conversationCompacted","msg":"m"}],"metadata":{"userVisible":true,"agentVisible":true}})",
           R"({"id":null,"role":"user","created":1,"content":[{"type":"thinking","thinking":"plan","signature":""}],"metadata":{"userVisible":true,"agentVisible":true}})"},
          {R"({"role":"user","created":1,"content":[{"type":"Reasoning","text":"plan"}],"metadata":{"userVisible":true,"agentVisible":true}})",
           "Failed to deserialize MessageContent: unknown variant `Reasoning`, expected one of `text`, `image`, `document`, "
           "`toolRequest`, `toolResponse`, `toolConfirmationRequest`, `actionRequired`, `thinking`, `redactedThinking`, "
           "`systemNotification`, `error` at line 1 column 57"},
          {R"([null,"assistant",0,[],{"userVisible":true,"agentVisible":true}])",
           R"({"id":null,"role":"assistant","created":0,"content":[],"metadata":{"userVisible":true,"agentVisible":true}})"},
          {R"([null,"assistant",0,[]])", "invalid length 4, expected struct Message with 5 elements"},
          {"5", "invalid type: integer `5`, expected struct Message"},
      },
      [](const std::string& t) { return message_from_json_text(t); }, [](const Message& m) { return message_to_json_text(m); });
}

// Reading a whole message alters the text of text blocks: an invisible code point is removed and a
// letter followed by a combining accent is composed into one character.
TEST(MessageRecordsTest, TextCleaningOnRead) {
  // The literal is split before the b because a hex escape takes in as many hex digits as follow
  // it, and b is one.
  auto m = message_from_json_text(
      "{\"role\":\"user\",\"created\":1,\"content\":[{\"type\":\"text\",\"text\":\"a\xF3\xA0\x81\x81" "b\"},"
      "{\"type\":\"text\",\"text\":\"e\xCC\x81\"},{\"type\":\"thinking\",\"thinking\":\"x\xF3\xA0\x81\x81\",\"signature\":\"\"}],"
      "\"metadata\":{\"userVisible\":true,\"agentVisible\":true}}");
  // Stops the test here on an error, since the lines below dereference the result.
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(std::get<TextContent>(m->content[0]).text, "ab");
  // The three bytes of e and its combining acute accent come back as the two bytes of the single
  // accented letter.
  EXPECT_EQ(std::get<TextContent>(m->content[1]).text, "\xC3\xA9");
  // Thinking text keeps the very bytes that were removed from the text block, so the cleaning must
  // not be widened to it.
  EXPECT_EQ(std::get<ThinkingContent>(m->content[2]).thinking, "x\xF3\xA0\x81\x81");
  // Stored rows are read as stored.
  auto stored = parse_content_list("[{\"type\":\"text\",\"text\":\"a\xF3\xA0\x81\x81\"}]");
  ASSERT_TRUE(stored);
  // parse_content_list leaves in place what message_from_json_text removed above. The cleaning
  // therefore belongs to reading a message and not to decoding a content list.
  EXPECT_EQ(std::get<TextContent>(stored->at(0)).text, "a\xF3\xA0\x81\x81");
}

// The two visibility flags are required and the other fields may be missing. Null counts as
// missing for inference, usage and operations but is an error for steer. A known key may not
// appear twice, while an unknown one may and is dropped.
TEST(MessageRecordsTest, Metadata) {
  // With operations, the outer names are written sorted, so b, a becomes a, b, but the inner map
  // keeps its y, x order. An empty operations map is written back, unlike a null one. By position,
  // three values are enough and the rest default, whereas two are refused with a message that
  // names all 8 elements.
  check(
      {
          {R"({"userVisible":false,"agentVisible":true})", R"({"userVisible":false,"agentVisible":true})"},
          {"{}", "missing field `userVisible`"},
          {R"({"userVisible":true})", "missing field `agentVisible`"},
          {R"({"userVisible":true,"agentVisible":true,"steer":false,"extra":1,"extra":2})",
           R"({"userVisible":true,"agentVisible":true})"},
          {R"({"userVisible":true,"agentVisible":true,"steer":null})", "invalid type: null, expected a boolean"},
          {R"({"userVisible":true,"agentVisible":true,"inference":null,"usage":null,"operations":null})",
           R"({"userVisible":true,"agentVisible":true})"},
          {R"({"userVisible":true,"agentVisible":true,"operations":{}})",
           R"({"userVisible":true,"agentVisible":true,"operations":{}})"},
          {R"({"userVisible":true,"agentVisible":true,"operations":{"b":{},"a":{"y":1,"x":2}}})",
           R"({"userVisible":true,"agentVisible":true,"operations":{"a":{"y":1,"x":2},"b":{}}})"},
          {R"({"userVisible":true,"agentVisible":true,"operations":{"a":5}})", "invalid type: integer `5`, expected a map"},
          {R"({"userVisible":true,"agentVisible":true,"operations":[]})", "invalid type: sequence, expected a map"},
          {R"({"userVisible":true,"agentVisible":true,"steer":true,"steer":true})", "duplicate field `steer`"},
          {R"({"userVisible":true,"agentVisible":true} x)", "trailing characters"},
          {"[true,false,null]", R"({"userVisible":true,"agentVisible":false})"},
          {"[true,false]", "invalid length 2, expected struct MessageMetadata with 8 elements"},
      },
      [](const std::string& t) { return metadata_from_json_text(t); },
      [](const MessageMetadata& m) { return metadata_to_json_text(m); });
}

// Both decoders are optional at the top level, so the lambdas write "none" where the text held
// null, which keeps that outcome apart from an empty object.
TEST(MessageRecordsTest, UsageAndInference) {
  auto usage = [](const std::string& t) { return json::from_text_with(t, decode_message_usage); };
  auto write_usage = [](const std::optional<MessageUsage>& u) { return u ? json::write(encode_message_usage(*u)) : "none"; };
  // The numbers sit on the edges of their types: 2147483648 is one above the largest i32, and
  // 18446744073709551615 is the largest u64, which a detour through a signed integer or a double
  // would damage. 12.0 is refused for a token count although it is whole, while an integer cost of
  // 1 is accepted and written as 1.0. Snake case names count as unknown keys, so even the bad
  // cost_source value is ignored.
  check(
      {
          {"{}", "{}"},
          {R"({"isCompaction":true})", R"({"isCompaction":true})"},
          {R"({"outputTokens":3,"inputTokens":12})", R"({"inputTokens":12,"outputTokens":3})"},
          {R"({"inputTokens":-5})", R"({"inputTokens":-5})"},
          {R"({"inputTokens":2147483648})", "invalid value: integer `2147483648`, expected i32"},
          {R"({"inputTokens":12.0})", "invalid type: floating point `12.0`, expected i32"},
          {R"({"inputTokens":"12"})", "invalid type: string \"12\", expected i32"},
          {R"({"cost":1})", R"({"cost":1.0})"},
          {R"({"cost":null})", "{}"},
          {R"({"costSource":{"estimated":null}})", R"({"costSource":"estimated"})"},
          {R"({"costSource":"Estimated"})", "unknown variant `Estimated`, expected `provider_reported` or `estimated`"},
          {R"({"elapsedMs":-1})", "invalid value: integer `-1`, expected u64"},
          {R"({"elapsedMs":18446744073709551615})", R"({"elapsedMs":18446744073709551615})"},
          {R"({"isCompaction":false})", "{}"},
          {R"({"isCompaction":null})", "invalid type: null, expected a boolean"},
          {R"([1,2,3,null,null,0.5,"estimated",100,20])",
           R"({"inputTokens":1,"outputTokens":2,"totalTokens":3,"cost":0.5,"costSource":"estimated","elapsedMs":100,"timeToFirstTokenMs":20})"},
          {"[1,2,3]", "invalid length 3, expected struct MessageUsage with 10 elements"},
          {R"({"input_tokens":1,"cost_source":"x"})", "{}"},
          {"null", "none"},
      },
      usage, write_usage);
  auto inference = [](const std::string& t) { return json::from_text_with(t, decode_inference); };
  auto write_inference = [](const std::optional<InferenceMetadata>& i) {
    return i ? json::write(encode_inference(*i)) : "none";
  };
  // When both required names are missing, provider is the one reported. By position, a list of
  // three is accepted without its fourth element, but a list of two is not.
  check(
      {
          {R"({"provider":"openai","requestedModel":"gpt-4o","currency":"x"})",
           R"({"provider":"openai","requestedModel":"gpt-4o"})"},
          {R"({"requestedModel":"gpt-4o"})", "missing field `provider`"},
          {"{}", "missing field `provider`"},
          {R"({"provider":"openai"})", "missing field `requestedModel`"},
          {R"({"provider":null,"requestedModel":"m"})", "invalid type: null, expected a string"},
          {R"(["openai","gpt-4o",null])", R"({"provider":"openai","requestedModel":"gpt-4o"})"},
          {R"(["openai","gpt-4o"])", "invalid length 2, expected struct InferenceMetadata with 4 elements"},
      },
      inference, write_inference);
}

// Blocks are written with type first whatever order they were read in, while the keys inside a
// tool's arguments keep theirs.
TEST(MessageRecordsTest, ContentBlocks) {
  // Absent values are treated differently by block: a missing prompt is written as null, but a
  // null document name or notification data is left out. An unknown error kind such as quota is
  // read as other instead of failing. One bad block fails the whole list, so the good text block
  // before the thinking block without a signature is not returned.
  check(
      {
          {"[]", "[]"},
          {R"([{"text":"hi","type":"text"}])", R"([{"type":"text","text":"hi"}])"},
          {R"([{"type":"toolConfirmationRequest","id":"1","toolName":"t","arguments":{"b":1,"a":2}}])",
           R"([{"type":"toolConfirmationRequest","id":"1","toolName":"t","arguments":{"b":1,"a":2},"prompt":null}])"},
          {R"([{"type":"document","data":"d","mimeType":"m","name":null}])",
           R"([{"type":"document","data":"d","mimeType":"m"}])"},
          {R"([{"type":"systemNotification","notificationType":{"inlineMessage":null},"msg":"m","data":null}])",
           R"([{"type":"systemNotification","notificationType":"inlineMessage","msg":"m"}])"},
          {R"([{"type":"error","kind":"quota","message":"m"}])", R"([{"type":"error","kind":"other","message":"m"}])"},
          {R"([["thinking","a","b"]])", R"([{"type":"thinking","thinking":"a","signature":"b"}])"},
          {R"([{"type":"text","text":"ok"},{"type":"thinking","thinking":"x"}])", "missing field `signature`"},
          {R"([{"type":"text","text":"a","_meta":5}])", "invalid type: integer `5`, expected a map"},
          {R"([{"type":"toolRequest","id":"1","tool_call":{}}])", "missing field `toolCall`"},
          {R"({"type":"text"})", "invalid type: map, expected a sequence"},
          {"[] x", "trailing characters"},
      },
      [](const std::string& t) { return parse_content_list(t); },
      [](const std::vector<MessageContent>& c) { return content_list_to_json_text(c); });
}

}  // namespace
}  // namespace tovan::conversation
