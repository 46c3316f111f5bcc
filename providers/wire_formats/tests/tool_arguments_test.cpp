/*
 * Fixes how the argument text of a model's tool call becomes JSON and what is reported when it
 * cannot. One table runs parse_tool_arguments over wrapped, encoded and broken texts. The later
 * tests cover the error messages and the helpers that close, escape and judge incomplete JSON.
 */
#include <gtest/gtest.h>

#include "tovan/wire_formats/openai.hpp"

namespace tovan::wire_formats::openai {

using namespace tovan::provider;

namespace {

// Both messages are only the fixed first part; the tests append the "Received ..." tail
// themselves.
const std::string kTruncated =
    "The model's response was truncated \u2014 it hit the output token limit while generating this tool call. Try "
    "increasing max_tokens for this provider or breaking the task into smaller steps.";
const std::string kMalformed =
    "The model produced malformed tool arguments. Try resending your message or breaking the task into smaller steps.";

TEST(ParseToolArguments, RecoveryCascade) {
  struct Case {
    std::string text;
    std::optional<std::string> result;  // compact JSON, or nothing
  };
  // Assigning text to a Json makes a string value, so every compact adds one layer of quoting: two
  // in the reassignments and the third in s3.
  Json wrapped = std::string(R"({"a":1})");
  wrapped = compact(wrapped);
  wrapped = compact(wrapped);
  const std::string s3 = compact(wrapped);  // the object encoded three times over
  // Empty text means no arguments and gives an empty object, yet a single blank fails. Fence tags
  // and closing tags are matched by exact case. A raw newline inside a string is recovered, but
  // not when newlines also stand between the tokens.
  const Case cases[] = {
      {"", "{}"},
      {" ", std::nullopt},
      {"```json\n{\"a\": 1}\n```", R"({"a":1})"},
      {"```JSON\n{\"a\": 1}\n```", R"({"a":1})"},
      {"```Json\n{\"a\": 1}\n```", std::nullopt},
      {"`````", std::nullopt},
      {"```{\"a\": 1}", std::nullopt},
      {"<tool_call>{\"a\": 1}</tool_call>", R"({"a":1})"},
      {"<tool_call id=\"x\">\n{\"a\": 1}\n</tool_call>", R"({"a":1})"},
      {"<a.b>{\"a\": 1}</a.b>", std::nullopt},
      {"<tool_call>{\"a\": 1}</TOOL_CALL>", std::nullopt},
      {"\"{\\\"a\\\": 1}\"", R"({"a":1})"},
      {s3, R"({"a":1})"},
      {"[1,2]", "[1,2]"},
      {"42", "42"},
      {"{\"a\": \"line\nbreak\"}", R"({"a":"line\nbreak"})"},
      {"{\n\"a\": \"line\nbreak\"\n}", std::nullopt},
      {"{\"a\": \"unterminated", std::nullopt},
      {"{\"a\": 1}}", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_tool_arguments(c.text);
    if (c.result) {
      // ASSERT rather than EXPECT, because the next line dereferences the result.
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(compact(*r), *c.result) << c.text;
    } else {
      EXPECT_FALSE(r) << c.text << " gave " << compact(*r);
    }
  }
}

TEST(ParseToolArguments, FourFoldStringStaysAString) {
  Json inner = Json::parse(R"({"a":1})");
  // v begins as the object encoded once, the loop adds three layers and the call's compact makes
  // the text. That is one layer more than s3, and the result is v itself, not a partly unwrapped
  // value.
  Json v = compact(inner);
  for (int i = 0; i < 3; ++i) v = compact(v);
  auto r = parse_tool_arguments(compact(v));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_string());
  EXPECT_EQ(*r, v);
}

TEST(ToolArgumentsError, Texts) {
  EXPECT_FALSE(tool_arguments_error(""));
  EXPECT_FALSE(tool_arguments_error("{}"));
  // The count leaves out surrounding blanks, so one space is reported as 0 characters.
  EXPECT_EQ(tool_arguments_error(" "), kMalformed + "\nReceived 0 characters; cut off at: ");
  EXPECT_EQ(tool_arguments_error("{\"a\": \"x"), kTruncated + "\nReceived 8 characters; cut off at: {\"a\": \"x");
  EXPECT_EQ(tool_arguments_error("{}}").value().substr(0, kTruncated.size()), kTruncated);
  // Different letters show which end is kept: the last 80 of 200 characters, after an ellipsis.
  const std::string long_text = std::string(120, 'x') + std::string(80, 'y');
  EXPECT_EQ(tool_arguments_error(long_text), kMalformed + "\nReceived 200 characters; cut off at: \u2026" + std::string(80, 'y'));
}

TEST(RepairJson, ClosesWhatWasLeftOpen) {
  EXPECT_EQ(compact(*repair_json(R"({"a": [1, 2)")), R"({"a":[1,2]})");
  // The trailing backslash is doubled before the quote is added; left single, it would escape that
  // quote and keep the string open.
  EXPECT_EQ(close_open_json(R"({"a": "x\)"), R"({"a": "x\\"})");
  EXPECT_EQ((*repair_json(R"({"a": "x\)"))["a"], "x\\");
  EXPECT_EQ(escape_control_characters("a\x1b\tb"), "a\\u001b\\tb");
  // Closing brackets cannot help a key that has no value.
  EXPECT_FALSE(repair_json("{\"a\":"));
  EXPECT_TRUE(looks_truncated("]"));
  EXPECT_FALSE(looks_truncated("  "));
}

}  // namespace
}  // namespace tovan::wire_formats::openai
