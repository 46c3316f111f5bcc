/*
 * Tests reading messages from JSON text and from in-memory JSON values, and the exact error
 * wording when that fails. message_from_json_text adds line and column to its full error text,
 * while message_from_json takes a parsed value and has no position to report. Record fields are
 * read strictly, content items get a wrapped error of their own, older item forms are rewritten,
 * and text items are cleaned. The last test encodes a full message and reads it back along both
 * paths, so encoder and decoder have to change together.
 */
#include "tovan/conversation/message_decoding.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "tovan/conversation/message_encoding.hpp"

namespace tovan::conversation {
namespace {

// A bare member without outer braces, to be spliced into an object. It holds the two metadata
// fields that have no default.
constexpr const char* kMeta = R"("metadata":{"userVisible":true,"agentVisible":true})";

// The role, created and content given here are valid, so a failure comes from middle. The comma
// before it is fixed, so middle must hold at least one member.
std::string message_text(const std::string& middle) {
  return R"({"role":"user","created":1,"content":[],)" + middle + "}";
}

// The reader's message text, without position, from JSON text.
std::string error_of(const std::string& text) {
  auto r = message_from_json_text(text);
  return r ? "ok" : r.error().message();
}

// The reader does not coerce: the string "12" and the number 12.0 are both refused for an integer
// field. An integer outside the field's range is an invalid value, not an invalid type:
// 9223372036854775808 is one above the i64 maximum, 2147483648 is one above that of i32, and -1 is
// below zero for u64.
TEST(MessageDecodingTest, RecordErrorTexts) {
  // The first missing field in declared order is the one named: an empty inference object reports
  // provider, and once provider is given it reports requestedModel. A repeated field is an error
  // even when both values agree, as with role and steer.
  struct Case {
    // An enumeration may also be written as a map with one key, so two keys under role give their
    // own error, and {"estimated":1} fails because the value must be null. Records may be written
    // as arrays, and one that is too short names the full element count: 10 for usage, 8 for
    // metadata, 4 for inference and 5 for a message.
    std::string json;
    std::string error;
  } cases[] = {
      {R"({"role":"user","created":1,"content":[]})", "missing field `metadata`"},
      {message_text(R"("metadata":{})"), "missing field `userVisible`"},
      {message_text(R"("metadata":{"userVisible":true})"), "missing field `agentVisible`"},
      {std::string(R"({"content":[],)") + kMeta + "}", "missing field `role`"},
      {std::string(R"({"role":"user","role":"user","created":1,"content":[],)") + kMeta + "}",
       "duplicate field `role`"},
      {std::string(R"({"role":"User","created":1,"content":[],)") + kMeta + "}",
       "unknown variant `User`, expected `user` or `assistant`"},
      {std::string(R"({"role":"system","created":1,"content":[],)") + kMeta + "}",
       "unknown variant `system`, expected `user` or `assistant`"},
      {std::string(R"({"role":{"user":null,"assistant":null},"created":1,"content":[],)") + kMeta + "}",
       "invalid value: map, expected map with a single key"},
      {std::string(R"({"role":5,"created":1,"content":[],)") + kMeta + "}",
       "invalid type: integer `5`, expected string or map"},
      {std::string(R"({"role":"user","created":1.5,"content":[],)") + kMeta + "}",
       "invalid type: floating point `1.5`, expected i64"},
      {std::string(R"({"role":"user","created":"1700000000","content":[],)") + kMeta + "}",
       "invalid type: string \"1700000000\", expected i64"},
      {std::string(R"({"role":"user","created":9223372036854775808,"content":[],)") + kMeta + "}",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {std::string(R"({"id":5,"role":"user","created":1,"content":[],)") + kMeta + "}",
       "invalid type: integer `5`, expected a string"},
      {std::string(R"({"role":"user","created":1,"content":{},)") + kMeta + "}",
       "invalid type: map, expected a sequence"},
      {std::string(R"({"role":"user","created":1,"content":[],"content":[],)") + kMeta + "}",
       "duplicate field `content`"},
      {message_text(R"("metadata":null)"), "invalid type: null, expected struct MessageMetadata"},
      {message_text(R"("metadata":{"userVisible":true,"agentVisible":true,"steer":null})"),
       "invalid type: null, expected a boolean"},
      {message_text(R"("metadata":{"userVisible":true,"agentVisible":true,"steer":true,"steer":true})"),
       "duplicate field `steer`"},
      {message_text(R"("metadata":{"userVisible":true,"agentVisible":true,"inference":{"provider":"p"}})"),
       "missing field `requestedModel`"},
      {message_text(R"("metadata":{"userVisible":true,"agentVisible":true,"inference":{}})"),
       "missing field `provider`"},
      {message_text(R"("metadata":{"userVisible":true,"agentVisible":true,"inference":{"provider":null,"requestedModel":"m"}})"),
       "invalid type: null, expected a string"},
      {message_text(R"("metadata":{"userVisible":true,"agentVisible":true,"usage":{"inputTokens":2147483648}})"),
       "invalid value: integer `2147483648`, expected i32"},
      {message_text(R"("metadata":{"userVisible":true,"agentVisible":true,"usage":{"inputTokens":12.0}})"),
       "invalid type: floating point `12.0`, expected i32"},
      {message_text(R"("metadata":{"userVisible":true,"agentVisible":true,"usage":{"inputTokens":"12"}})"),
       "invalid type: string \"12\", expected i32"},
      {message_text(R"("metadata":{"userVisible":true,"agentVisible":true,"usage":{"elapsedMs":-1}})"),
       "invalid value: integer `-1`, expected u64"},
      {message_text(R"("metadata":{"userVisible":true,"agentVisible":true,"usage":{"cost":"1"}})"),
       "invalid type: string \"1\", expected f64"},
      {message_text(R"("metadata":{"userVisible":true,"agentVisible":true,"usage":{"costSource":"Estimated"}})"),
       "unknown variant `Estimated`, expected `provider_reported` or `estimated`"},
      {message_text(R"("metadata":{"userVisible":true,"agentVisible":true,"usage":{"costSource":{"estimated":1}}})"),
       "invalid type: integer `1`, expected unit"},
      {message_text(R"("metadata":{"userVisible":true,"agentVisible":true,"usage":{"isCompaction":null}})"),
       "invalid type: null, expected a boolean"},
      {message_text(R"("metadata":{"userVisible":true,"agentVisible":true,"usage":[1,2,3]})"),
       "invalid length 3, expected struct MessageUsage with 10 elements"},
      {message_text(R"("metadata":{"userVisible":true,"agentVisible":true,"operations":{"a":5}})"),
       "invalid type: integer `5`, expected a map"},
      {message_text(R"("metadata":{"userVisible":true,"agentVisible":true,"operations":[]})"),
       "invalid type: sequence, expected a map"},
      {message_text(R"("metadata":[true,false])"), "invalid length 2, expected struct MessageMetadata with 8 elements"},
      {message_text(R"("metadata":{"userVisible":true,"agentVisible":true,"inference":["openai","gpt-4o"]})"),
       "invalid length 2, expected struct InferenceMetadata with 4 elements"},
      {R"([null,"assistant",0,[]])", "invalid length 4, expected struct Message with 5 elements"},
      {"5", "invalid type: integer `5`, expected struct Message"},
      {std::string(R"({"role":"user","created":1,"content":[],)") + kMeta + "} x", "trailing characters"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.json), c.error) << c.json;
  }
}

TEST(MessageDecodingTest, ContentErrorsAreWrappedWithTheirPosition) {
  const std::string text = std::string(R"({"role":"user","created":1,"content":[{"type":"text"}],)") + kMeta + "}";
  auto r = message_from_json_text(text);
  ASSERT_FALSE(r);
  // Column 53 is the closing brace of the item, where the missing field becomes certain: 38
  // characters up to and including the opening bracket, then 15 for {"type":"text"}.
  EXPECT_EQ(r.error().text(), "Failed to deserialize MessageContent: missing field `text` at line 1 column 53");
  auto v = message_from_json(Json::parse(text));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text(), "Failed to deserialize MessageContent: missing field `text`");
  // An item is read as a plain value: a null is a "unit value", in text and in memory alike.
  const std::pair<std::string, std::string> nulls[] = {
      {R"({"type":"text","text":null})", "invalid type: unit value, expected a string"},
      {R"({"type":"toolConfirmationRequest","id":"1","toolName":"t","arguments":null})",
       "invalid type: unit value, expected a map"},
      {R"({"type":"actionRequired","data":{"actionType":"toolConfirmation","id":"1","toolName":"t","arguments":null}})",
       "invalid type: unit value, expected a map"},
  };
  for (const auto& [item, error] : nulls) {
    const std::string with = std::string(R"({"role":"user","created":1,"content":[)") + item + "]," + kMeta + "}";
    auto from_text = message_from_json_text(with);
    ASSERT_FALSE(from_text) << item;
    // The wording becomes part of a regular expression here, so the entries of nulls must stay
    // free of pattern characters. The column varies with the item's length and is matched just as
    // digits.
    EXPECT_THAT(from_text.error().text(),
                ::testing::MatchesRegex("Failed to deserialize MessageContent: " + error + " at line 1 column [0-9]+"))
        << item;
    auto from_value = message_from_json(Json::parse(with));
    ASSERT_FALSE(from_value) << item;
    EXPECT_EQ(from_value.error().text(), "Failed to deserialize MessageContent: " + error) << item;
  }
  // One bad message fails the whole list: the first is valid and the second lacks its role.
  auto list = messages_from_json_text("[" + message_text(kMeta) + R"(,{"created":1,"content":[],)" + kMeta + "}]");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "missing field `role`");
}

TEST(MessageDecodingTest, DefaultsAbsentAndNullValues) {
  // Unknown metadata keys are skipped whatever they hold. The snake_case user_visible is such a
  // key and no alias, so its value 3 neither fails nor overrides userVisible.
  auto m = message_from_json_text(message_text(R"("metadata":{"userVisible":true,"agentVisible":false,"extra":[1,{"a":2}],"user_visible":3})"));
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_FALSE(m->id);
  MessageMetadata expected;
  expected.agent_visible = false;
  EXPECT_EQ(m->metadata, expected);

  auto empty_id = message_from_json_text(R"({"id":"","role":"assistant","created":-1,"content":[],)" + std::string(kMeta) + "}");
  ASSERT_TRUE(empty_id);
  EXPECT_EQ(empty_id->id, "");
  EXPECT_EQ(empty_id->created, -1);

  // An empty usage object gives a present MessageUsage with nothing set, so it is written back as
  // {}. The null resolvedModel and the false steer are dropped on writing. Operation names come
  // out sorted, a before b, while the keys inside an operation keep their order, y before x.
  auto full = message_from_json_text(message_text(
      R"("metadata":{"userVisible":true,"agentVisible":true,"inference":{"provider":"p","requestedModel":"m","resolvedModel":null},)"
      R"("usage":{},"operations":{"b":{},"a":{"y":1,"x":2}},"steer":false})"));
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->metadata.inference, (InferenceMetadata{"p", "m", {}, {}}));
  EXPECT_EQ(full->metadata.usage, MessageUsage{});
  EXPECT_EQ(metadata_to_json_text(full->metadata),
            R"({"userVisible":true,"agentVisible":true,"inference":{"provider":"p","requestedModel":"m"},"usage":{},"operations":{"a":{"y":1,"x":2},"b":{}}})");

  // Null means the same as absence for these optional fields, whereas the error table shows it
  // refused for steer.
  auto nulls = message_from_json_text(message_text(
      R"("metadata":{"userVisible":true,"agentVisible":true,"inference":null,"usage":null,"operations":null})"));
  ASSERT_TRUE(nulls);
  EXPECT_EQ(nulls->metadata, MessageMetadata{});
}

TEST(MessageDecodingTest, AlternativeForms) {
  // An array may stop early, but not at any point: metadata takes three elements here, while two
  // are an invalid length in the error table. The null holds the place of inference.
  auto positional = message_from_json_text(R"([null,"assistant",0,[],[true,false,null]])");
  ASSERT_TRUE(positional) << positional.error().text();
  EXPECT_EQ(positional->role, Role::Assistant);
  EXPECT_FALSE(positional->metadata.agent_visible);

  auto role_map = message_from_json_text(R"({"role":{"assistant":null},"created":1,"content":[],)" + std::string(kMeta) + "}");
  ASSERT_TRUE(role_map);
  EXPECT_EQ(role_map->role, Role::Assistant);

  // Nine of the ten elements suffice, and the last, is_compaction, falls back to false. The two
  // nulls hold the places of the cache counts, so that 0.5 lands on cost.
  auto usage = message_from_json_text(message_text(
      R"("metadata":{"userVisible":true,"agentVisible":true,"usage":[1,2,3,null,null,0.5,{"estimated":null},100,20]})"));
  ASSERT_TRUE(usage) << usage.error().text();
  EXPECT_EQ(usage->metadata.usage, (MessageUsage{1, 2, 3, {}, {}, 0.5, CostSource::Estimated, 100, 20, false}));

  auto inference = message_from_json_text(message_text(
      R"("metadata":{"userVisible":true,"agentVisible":true,"inference":["openai","gpt-4o",null]})"));
  ASSERT_TRUE(inference);
  EXPECT_EQ(inference->metadata.inference, (InferenceMetadata{"openai", "gpt-4o", {}, {}}));
}

TEST(MessageDecodingTest, OlderItemFormsAreRewritten) {
  // Of these five items two remain. A reasoning item with string text becomes thinking with an
  // empty signature. One without text, or with text that is not a string, is dropped without an
  // error, and so is conversationCompacted.
  auto m = message_from_json_text(R"({"role":"assistant","created":1,"content":[)"
                                   R"({"type":"reasoning","text":"why","id":"x"},{"type":"reasoning"},{"type":"reasoning","text":7},)"
                                   R"({"type":"conversationCompacted","msg":"..."},{"type":"text","text":"a"}],)" +
                                   std::string(kMeta) + "}");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_THAT(m->content, ::testing::ElementsAre(thinking_content("why", ""), text_content("a")));
  // The old form is matched by exact case, so Reasoning is an unknown variant. The comparison
  // takes 56 characters, 38 of prefix and 18 up to the first letter of the name, which keeps the
  // list of accepted kinds out of this test.
  EXPECT_EQ(error_of(R"({"role":"user","created":1,"content":[{"type":"Reasoning","text":"plan"}],)" +
                     std::string(kMeta) + "}")
                .substr(0, 56),
            "Failed to deserialize MessageContent: unknown variant `R");
}

TEST(MessageDecodingTest, TextItemsAreCleanedAndReported) {
  std::vector<SanitizedText> events;
  std::vector<std::string> texts;
  auto previous = set_sanitize_sink([&](const SanitizedText& e) {
    events.push_back(e);
    texts.emplace_back(e.original);
  });
  // Two four-byte characters from the Unicode tag block, which normally show nothing on screen.
  // The literal is split because b is a hex digit and would otherwise be read as part of the \x82
  // escape.
  const std::string tagged = "a\xF3\xA0\x81\x81\xF3\xA0\x81\x82" "b";
  Json value = Json::parse(message_text(kMeta));
  value["content"] = Json::array({{{"type", "text"}, {"text", tagged}},
                                  {{"type", "text"}, {"text", "clean"}},
                                  {{"type", "thinking"}, {"thinking", tagged}, {"signature", ""}}});
  auto m = message_from_json(value);
  // The old sink goes back before the first assertion that can leave the test, because the lambda
  // refers to events and texts, which die with this scope.
  set_sanitize_sink(previous);
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<TextContent>(m->content[0]).text, "ab");
  EXPECT_EQ(std::get<ThinkingContent>(m->content[2]).thinking, tagged);
  // Three items give one event: clean text reports nothing, and thinking text is left as it is.
  // The count is in bytes, so two characters of four bytes each make 8.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].removed_count, 8);
  EXPECT_EQ(texts[0], tagged);
}

// A message holding every content kind reads back equal from its JSON text.
TEST(MessageDecodingTest, EveryKindRoundTrips) {
  CallToolResult result;
  result.content.push_back(TextContent{"t", Json{{"k", 1}}, Annotations{std::vector<Role>{Role::Assistant}, 0.1f, "x"}});
  result.content.push_back(ImageContent{"aQ==", "image/png", {}, {}});
  result.content.push_back(AudioContent{"YQ==", "audio/wav", {}, {}});
  result.content.push_back(EmbeddedResource{TextResourceContents{"u", "text/plain", "x", Json::object()}, {}, {}});
  result.content.push_back(EmbeddedResource{BlobResourceContents{"u", {}, "AAEC", {}}, {}, {}});
  result.content.push_back(ResourceLink{"u", "n", "t", "d", "m", 7, std::vector<Icon>{Icon{"s", {}, {}, IconTheme::Light}}, {}, {}});
  result.structured_content = Json{{"z", 1}};
  // An explicit false differs from an absent value and has to survive the trip.
  result.is_error = false;
  result.result_type = "complete";

  Message m = Message::assistant().with_id("m1").with_created(1700000000);
  m.content = {
      TextContent{"hi", Json{{"k", 1}}, Annotations{std::vector<Role>{Role::User}, 0.7f, "2024"}},
      ImageContent{"AA==", "image/png", {}, {}},
      DocumentContent{"AA==", "application/pdf", "a.pdf"},
      ToolRequest{"r1", CallToolRequestParams{Json{{"m", 1}}, "dev__shell", Json{{"z", 1}, {"a", 2}},
                                              std::map<std::string, Json>{{"a", 1}}, "st"},
                  Json{{"k", "v"}}, Json::array({1})},
      tool_request_content("r2", std::unexpected(ErrorData{-32602, "bad args", {}})),
      ToolResponse{"r1", result, Json::object()},
      tool_response_content("r2", std::unexpected(ErrorData{-32603, "boom", {}})),
      ToolConfirmationRequest{"c", "shell", Json{{"cmd", "ls"}}, std::nullopt},
      ActionRequired{ToolConfirmation{"c", "shell", Json::object(), "ok?"}},
      ActionRequired{Elicitation{"e", "pick", Json{{"type", "object"}}}},
      ActionRequired{ElicitationResponse{"e", nullptr, ElicitationAction::Cancel}},
      ActionRequired{ToolConfirmationResponse{"c", Permission::AlwaysAllow}},
      thinking_content("why", "sig"),
      RedactedThinkingContent{"opaque"},
      SystemNotificationContent{SystemNotificationType::ProgressMessage, "50%", Json{{"p", 0.5}}},
      ErrorContent{ErrorContentKind::CreditsExhausted, "no credits"},
  };
  m.metadata.inference = InferenceMetadata{"p", "m", "r", "s"};
  m.metadata.usage = MessageUsage{1, 2, 3, 4, 5, 0.25, CostSource::ProviderReported, 6, 7, true};
  m.metadata.operations = std::map<std::string, Json>{{"op", Json{{"b", 1}, {"a", 2}}}};
  m.metadata.steer = true;

  auto text = message_to_json_text(m);
  auto back = message_from_json_text(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, m);
  // Encoding again must give the same bytes, which pins key order and number digits as well as the
  // values.
  EXPECT_EQ(message_to_json_text(*back), text);
  // This path skips the text altogether and must reach the same message from the encoded value.
  auto from_value = message_from_json(encode_message(m));
  ASSERT_TRUE(from_value);
  EXPECT_EQ(*from_value, m);
}

}  // namespace
}  // namespace tovan::conversation
