/*
 * Checks that messages written as YAML read back equal, and that the reader refuses malformed
 * documents with exact messages and positions. Round trips go through messages_to_yaml and
 * messages_from_yaml, with helpers that turn a read into either a message list or an error text.
 * Other tests feed hand-written YAML to pin how a plain scalar is understood depending on the
 * field it stands in, and where depth and alias expansion are cut off. The last test covers
 * value_to_yaml with the record form, whose quoting differs from that of the message writer.
 */
#include "tovan/conversation/message_yaml.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tovan/conversation/message_encoding.hpp"

namespace tovan::conversation {
namespace {

// The id and creation time are fixed so that the written YAML is the same on every run and can be
// compared literally.
Message text_message(std::string text) { return Message::user().with_id("m").with_created(5).with_text(std::move(text)); }

// A failed read is recorded as a test failure and yields an empty list. The error is only touched
// when the expectation fails, since the streamed part is not evaluated otherwise.
std::vector<Message> read_ok(const std::string& yaml) {
  auto r = messages_from_yaml(yaml);
  EXPECT_TRUE(r) << yaml << "\n-> " << r.error().text();
  return r ? std::move(*r) : std::vector<Message>{};
}

// A document that reads without error gives "ok", so a test expecting an error fails with a
// visible mismatch.
std::string read_error(const std::string& yaml) {
  auto r = messages_from_yaml(yaml);
  return r ? "ok" : r.error().text();
}

TEST(MessageYamlTest, TextsThatLookLikeOtherScalarsRoundTrip) {
  // Each text would change its meaning or break the layout if it were written bare in the wrong
  // place: other scalar kinds, indicator characters, outer spaces, trailing newlines, carriage
  // returns and control characters.
  const std::vector<std::string> texts = {"null", "~", "", "42", "-1", "0x10", "true", "yes", "No", ".inf", "1e3",
                                          "a: b", "- x", "#c", "'q'", "\"dq\"", " lead", "trail ", "two\nlines",
                                          "ends\n", "ends twice\n\n", "\n starts", "  indented\nnext", "tab\tin",
                                          "cr\r\nlf", "\x01" "ctl", "unicode \xC3\xA9 \xE2\x80\xA8 sep", "[x]", "{y}",
                                          "@at", "%pct", "&amp", "*star", "!bang", "|pipe", ">gt", "a #b", "x:"};
  // The texts share one document, so a wrongly written one can also disturb the messages after it.
  std::vector<Message> messages;
  for (const auto& t : texts) {
    messages.push_back(text_message(t));
  }
  const std::string yaml = messages_to_yaml(messages);
  auto back = read_ok(yaml);
  ASSERT_EQ(back.size(), texts.size()) << yaml;
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(back[i].as_concat_text(), texts[i]) << i << "\n" << yaml;
  }
  // "|-" drops the final line break of the block, which is right here because the text does not
  // end in one.
  EXPECT_THAT(messages_to_yaml({text_message("two\nlines")}), ::testing::HasSubstr("text: |-\n      two\n      lines\n"));
  EXPECT_THAT(messages_to_yaml({text_message("null")}), ::testing::HasSubstr("text: \"null\""));
}

TEST(MessageYamlTest, EveryKindAndNonFiniteNumbersRoundTrip) {
  // A negative creation time checks that the field is read as a signed number.
  Message m = Message::assistant().with_id("a1").with_created(-3);
  CallToolResult r;
  r.content.push_back(TextContent{"out", {}, Annotations{std::vector<Role>{Role::User}, 0.1f, {}}});
  r.is_error = false;
  m.content = {text_content("hi"),
               tool_request_content("t", CallToolRequestParams{{}, "shell", Json{{"cmd", "ls"}, {"n", 1.5}, {"e", Json::object()}}, {}, {}}),
               tool_response_content("t", r),
               ToolConfirmationRequest{"c", "shell", Json::object(), {}},
               ActionRequired{ElicitationResponse{"e", nullptr, ElicitationAction::Decline}},
               thinking_content("why", ""),
               SystemNotificationContent{SystemNotificationType::InlineMessage, "m", Json::array()},
               ErrorContent{ErrorContentKind::Other, "boom"}};
  m.metadata.usage = MessageUsage{};
  m.metadata.usage->cost = std::numeric_limits<double>::infinity();
  m.metadata.usage->cost_source = CostSource::Estimated;
  // The map sorts its keys, so "a" is stored before "b" whatever the order given here.
  m.metadata.operations = std::map<std::string, Json>{{"b", Json::object()}, {"a", Json{{"x", 1}}}};
  const std::string yaml = messages_to_yaml({m});
  EXPECT_THAT(yaml, ::testing::HasSubstr("cost: .inf"));
  // A prompt without a value is written as an explicit null and not left out.
  EXPECT_THAT(yaml, ::testing::HasSubstr("prompt: null"));
  // The priority is a float. Widened to double, 0.1f would print as 0.10000000149011612, so the
  // writer has to use the shortest form for a float.
  EXPECT_THAT(yaml, ::testing::HasSubstr("priority: 0.1\n"));
  auto back = read_ok(yaml);
  ASSERT_EQ(back.size(), 1u) << yaml;
  // Infinity equals itself, so the whole message can be compared.
  EXPECT_EQ(back[0], m) << yaml;

  // NaN is unequal to itself, which would make a comparison of whole messages fail even after a
  // correct round trip, so the field is tested alone.
  Message nan = text_message("x");
  nan.metadata.usage = MessageUsage{};
  nan.metadata.usage->cost = std::numeric_limits<double>::quiet_NaN();
  auto nan_back = read_ok(messages_to_yaml({nan}));
  ASSERT_EQ(nan_back.size(), 1u);
  EXPECT_TRUE(std::isnan(*nan_back[0].metadata.usage->cost));
  EXPECT_EQ(read_ok(messages_to_yaml({})).size(), 0u);
}

// The editor's file puts a list's dashes at its key's column, as every written YAML does;
// a file laid out with the dashes indented under the key reads the same.
TEST(MessageYamlTest, ListDashesStandAtTheKeyColumnAndEitherLayoutReads) {
  Message m = text_message("hi");
  m.metadata.operations = std::map<std::string, Json>{{"a", Json{{"x", Json::array({1, 2})}}}};
  const std::string meta = "  metadata:\n    userVisible: true\n    agentVisible: true\n    operations:\n      a:\n";
  const std::string head = "- id: m\n  role: user\n  created: 5\n  content:\n";
  const std::string written = messages_to_yaml({m});
  EXPECT_EQ(written, head + "  - type: text\n    text: hi\n" + meta + "        x:\n        - 1\n        - 2\n");
  const std::string indented = head + "    - type: text\n      text: hi\n" + meta + "        x:\n          - 1\n          - 2\n";
  auto back = read_ok(written);
  auto indented_back = read_ok(indented);
  ASSERT_EQ(back.size(), 1u);
  ASSERT_EQ(indented_back.size(), 1u);
  EXPECT_EQ(back[0], m);
  EXPECT_EQ(indented_back[0], m);
}

// Builds a document with one message from scalars pasted in as they are. Quotes are the caller's
// business, so the same value can be tried plain and quoted.
std::string doc(const std::string& id, const std::string& created, const std::string& text, const std::string& steer) {
  return "- id: " + id + "\n  role: user\n  created: " + created + "\n  content:\n  - type: text\n    text: " + text +
         "\n  metadata:\n    userVisible: true\n    agentVisible: true\n    steer: " + steer + "\n";
}

TEST(MessageYamlTest, ScalarRulesByPlace) {
  // The same kind of plain scalar is read by its place: 123 becomes the string "123" as an id,
  // while 0x10 becomes the number 16 as a creation time.
  auto m = read_ok(doc("123", "0x10", "'42'", "false"));
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].id, "123");
  EXPECT_EQ(m[0].created, 16);
  EXPECT_EQ(m[0].as_concat_text(), "42");
  // A plain ~ leaves the id unset, while the quoted one on the next line is the one-character id
  // "~".
  EXPECT_FALSE(read_ok(doc("~", "-0b11", "x", "False"))[0].id);
  EXPECT_EQ(read_ok(doc("\"~\"", "+0o17", "x", "TRUE"))[0].id, "~");
  // The sign stands before the base prefix: octal 17 is 15, so this gives -15.
  EXPECT_EQ(read_ok(doc("x", "-0o17", "x", "true"))[0].created, -15);

  // A leading zero without a base letter does not make an octal number, and it is not accepted as
  // decimal either.
  EXPECT_THAT(read_error(doc("x", "012", "x", "false")), ::testing::HasSubstr("expected i64"));
  // Quotes make the scalar a string, even where a number is required.
  EXPECT_THAT(read_error(doc("x", "'12'", "x", "false")), ::testing::HasSubstr("invalid type: string \"12\", expected i64"));
  EXPECT_THAT(read_error(doc("x", "--1", "x", "false")), ::testing::HasSubstr("expected i64"));
  EXPECT_THAT(read_error(doc("x", "1", "x", "yes")), ::testing::HasSubstr("invalid type: string \"yes\", expected a boolean"));
  EXPECT_THAT(read_error(doc("x", "1", "x", "'true'")), ::testing::HasSubstr("expected a boolean"));
  // Message text is stricter than an id: a plain 42 is refused here, although a plain 123 was
  // accepted as an id.
  EXPECT_THAT(read_error(doc("x", "1", "42", "false")),
              ::testing::HasSubstr("Failed to deserialize MessageContent: invalid type: integer `42`, expected a string"));
}

TEST(MessageYamlTest, DocumentShapeAndLimits) {
  // Empty input is an error, but a document that is opened and left empty reads as an empty list.
  EXPECT_EQ(read_error(""), "EOF while parsing a value");
  EXPECT_EQ(read_ok("---\n").size(), 0u);
  EXPECT_EQ(read_error("- 1\n---\n- 2\n"), "deserializing from YAML containing more than one document is not supported");
  EXPECT_THAT(read_error("*nope\n"), ::testing::HasSubstr("unknown anchor"));

  std::string deep;
  // The brackets are never closed, yet the expected error is the depth limit: nesting is stopped
  // before the missing ends are noticed.
  for (int i = 0; i < 129; ++i) {
    deep += "[";
  }
  EXPECT_THAT(read_error(deep), ::testing::HasSubstr("recursion limit exceeded"));

  // Each line holds ten aliases of the line before. The list a has 10 entries, b stands for 100,
  // and j, the tenth, for 10 to the power of 10, so a small input would expand without bound if
  // repetition were not counted.
  std::string laughs = "- &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'j'; ++c) {
    laughs += std::string("- &") + c + " [*" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" +
              prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + "]\n";
    prev = c;
  }
  EXPECT_THAT(read_error(laughs), ::testing::HasSubstr("repetition limit exceeded"));
  // A mapping key may be a sequence in YAML, but a message's field name may not.
  EXPECT_THAT(read_error("- ? [a]\n  : 1\n"), ::testing::HasSubstr("invalid type: sequence, expected field identifier"));
}

TEST(MessageYamlTest, RecordRulesAndErrorPlaces) {
  const std::string base = "- role: user\n  created: 1\n  content:\n";
  // Metadata with nothing after its colon is treated as an empty record and fails on its first
  // required field, whereas an explicit ~ is a null of the wrong type.
  EXPECT_THAT(read_error(base + "  metadata:\n"), ::testing::HasSubstr("missing field `userVisible`"));
  EXPECT_THAT(read_error(base + "  metadata: ~\n"), ::testing::HasSubstr("invalid type: null, expected struct MessageMetadata"));
  const std::string meta = "  metadata:\n    userVisible: true\n    agentVisible: true\n";
  // A content key left without a value reads as an empty list.
  EXPECT_TRUE(read_ok(base + meta)[0].content.empty());
  // An enum value can also be given as a YAML tag, here !assistant, with nothing after it.
  EXPECT_EQ(read_ok("- role: !assistant\n  created: 1\n  content: []\n" + meta)[0].role, Role::Assistant);
  EXPECT_THAT(read_error("- role: {a: 1}\n  created: 1\n  content: []\n" + meta),
              ::testing::HasSubstr("invalid type: map, expected a YAML tag starting with '!'"));
  // An operation without a value becomes an empty object, and the encoded operations come out
  // sorted by key.
  auto ops = read_ok(base + meta + "    operations:\n      b:\n      a: {x: 1}\n");
  EXPECT_EQ(compact_json(encode_metadata(ops[0].metadata)),
            R"({"userVisible":true,"agentVisible":true,"operations":{"a":{"x":1},"b":{}}})");
  EXPECT_EQ(read_ok(base + meta + "    usage:\n      cost: .NaN\n      costSource: estimated\n")[0].metadata.usage->cost_source,
            CostSource::Estimated);

  // The position is that of the repeated key, not of the first one. The path before it names the
  // message by its index.
  EXPECT_EQ(read_error("- role: user\n  role: user\n  created: 1\n  content: []\n" + meta),
            "[0].role: duplicate field `role` at line 2 column 3");
  // "- role: " takes eight characters, so column 9 is the start of the value itself.
  EXPECT_EQ(read_error("- role: User\n  created: 1\n  content: []\n" + meta),
            "[0].role: unknown variant `User`, expected `user` or `assistant` at line 1 column 9");
  // A missing field has no position of its own; the error points to where the item's mapping
  // begins, after the dash.
  EXPECT_EQ(read_error("- role: user\n  created: 1\n  content:\n  - type: text\n" + meta),
            "[0].content[0]: Failed to deserialize MessageContent: missing field `text` at line 4 column 5");
}

TEST(MessageYamlTest, TheRecordFormQuotesOnlyWhatReadsAsAnotherKind) {
  // Three styles are told apart: single quotes when the bare text would read as null, a boolean or
  // a number, double quotes when it would break the syntax or holds a control character, and
  // blocks for several lines. The 2 in "|2-" states the indentation, since a first line with a
  // leading space would otherwise hide it.
  const std::pair<std::string, std::string> cases[] = {
      {"true", "k: 'true'\n"},
      {"Null", "k: 'Null'\n"},
      {"~", "k: '~'\n"},
      {"", "k: ''\n"},
      {"007", "k: '007'\n"},
      {"1e5", "k: '1e5'\n"},
      {"-.inf", "k: '-.inf'\n"},
      {"0x1F", "k: '0x1F'\n"},
      {"yes", "k: yes\n"},
      {"it's 5", "k: it's 5\n"},
      {"caf\xC3\xA9", "k: caf\xC3\xA9\n"},
      {"a: b", "k: \"a: b\"\n"},
      {"- x", "k: \"- x\"\n"},
      {"bell\x07", "k: \"bell\\x07\"\n"},
      {"two\nlines", "k: |-\n  two\n  lines\n"},
      {"ends\n", "k: |\n  ends\n"},
      {" lead\nnext", "k: |2-\n   lead\n  next\n"},
  };
  for (const auto& [text, written] : cases) {
    EXPECT_EQ(value_to_yaml(Json{{"k", text}}, YamlForm::record), written) << text;
  }
  // Keys follow the same rules but never become blocks; a sequence's dashes sit at its key's column.
  Json doc = Json::object();
  doc["true"] = 1;
  // A list directly inside a list starts on the line after its dash, which leaves a space at the
  // end of that line in the expected text.
  doc["list"] = Json::array({"a", Json{{"b", std::numeric_limits<double>::quiet_NaN()}}, Json::array({1, 2})});
  doc["cost"] = -std::numeric_limits<double>::infinity();
  doc["empty"] = Json::object();
  doc["none"] = Json::array();
  // A key with a line break is double-quoted with an escape, where the same text as a value would
  // become a block.
  doc["two\nlines"] = nullptr;
  EXPECT_EQ(value_to_yaml(doc, YamlForm::record),
            "'true': 1\nlist:\n- a\n- b: .nan\n- \n  - 1\n  - 2\ncost: -.inf\nempty: {}\nnone: []\n\"two\\nlines\": null\n");
  EXPECT_EQ(value_to_yaml(Json::object(), YamlForm::record), "{}\n");
}

}  // namespace
}  // namespace tovan::conversation
