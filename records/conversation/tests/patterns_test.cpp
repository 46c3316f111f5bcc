/*
 * Checks the regular expressions for model and tool names and the functions built on them. Capture
 * groups are read by number or by name from a match against the same string it was found in. The
 * name tests lead from single rewriting steps to the full normalisation, and the last test parses
 * tool calls written as tags inside plain text.
 */
#include "tovan/conversation/patterns.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace tovan::conversation {
namespace {

TEST(PatternsTest, ReasoningFamilyAndEffortSuffix) {
  for (const char* yes : {"o1", "o3-mini", "openai/o4-mini", "gpt-5", "gpt-5.1-codex", "GPT-6-pro"}) {
    EXPECT_TRUE(is_reasoning_family(yes)) << yes;
  }
  // The family has to end where its number ends: gpt-50 is not gpt-5, and o3mini lacks the hyphen.
  // Nor may a letter stand before it, as in xo1.
  for (const char* no : {"gpt-4o", "gpt-50", "o3mini", "xo1", "gpt-4.1"}) {
    EXPECT_FALSE(is_reasoning_family(no)) << no;
  }
  const std::string name = "gpt-5-mini-low";
  auto m = patterns::effort_suffix().find(name);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(name, patterns::effort_suffix().group_number("base")), "gpt-5-mini");
  EXPECT_EQ(m->group(name, patterns::effort_suffix().group_number("effort")), "low");
  const std::string upper = "o3-HIGH";
  auto u = patterns::effort_suffix().find(upper);
  ASSERT_TRUE(u);
  // The pattern matches in any letter case and returns the suffix as written, so a caller who
  // needs lower case has to convert it.
  EXPECT_EQ(u->group(upper, 2), "HIGH");
  EXPECT_FALSE(patterns::effort_suffix().search("o3"));
}

TEST(PatternsTest, ToolNames) {
  EXPECT_EQ(clean_tool_name("my.tool/name"), "my_tool_name");
  // The two bytes of the umlaut give one underscore: replacement goes by character, not by byte.
  EXPECT_EQ(clean_tool_name("wetter-\xC3\xA4"), "wetter-_");
  // Longer names are cut to 128 characters.
  EXPECT_EQ(clean_tool_name(std::string(200, 'a')).size(), 128u);
  EXPECT_TRUE(is_valid_tool_name("get_weather-2"));
  EXPECT_FALSE(is_valid_tool_name("get weather"));
  EXPECT_FALSE(is_valid_tool_name(""));
}

TEST(PatternsTest, ModelNamePieces) {
  // $3 puts back whatever the pattern had to consume after the second number; at the end of a
  // name, as in the next case, there is nothing to put back.
  EXPECT_EQ(patterns::version_pair().replace_all("claude-3-5-sonnet", "-$1.$2$3"), "claude-3.5-sonnet");
  EXPECT_EQ(patterns::version_pair().replace_all("x-3-7", "-$1.$2$3"), "x-3.7");
  auto suffixes = patterns::version_suffixes();
  // The suffix patterns are addressed by position here, so their order is part of what is tested.
  ASSERT_EQ(suffixes.size(), 6u);
  EXPECT_EQ(suffixes[1]->replace_first("claude-3.5-sonnet-20241022", ""), "claude-3.5-sonnet");
  EXPECT_EQ(suffixes[2]->replace_first("model@20240101", ""), "model");
  const auto families = patterns::claude_families();
  ASSERT_EQ(families.size(), 4u);
  EXPECT_EQ(families[0].family, "sonnet");
  const std::string name = "claude-3.5-sonnet";
  auto m = families[0].version_first->find(name);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(name, 1), "3.5");
  const std::string other = "claude-opus-4-1";
  auto o = families[1].family_first->find(other);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->group(other, 1), "4-1");
}

TEST(PatternsTest, ModelNamesNormalisedForTheRegistry) {
  // More than one suffix can go from one name, in either order: both model-bedrock-latest and
  // model-latest-20240101 end as model. The dot in gpt-4.1 is left alone.
  const std::pair<const char*, const char*> names[] = {
      {"claude-3-5-sonnet-20241022", "claude-3.5-sonnet"},
      {"claude-3-7-sonnet-latest", "claude-3.7-sonnet"},
      {"gpt-4o-2024-08-06", "gpt-4o"},
      {"claude-sonnet-4@20250514", "claude-sonnet-4"},
      {"model-bedrock-latest", "model"},
      {"gemini-2.5-pro-0325", "gemini-2.5-pro"},
      {"model-latest-20240101", "model"},
      {"gpt-4.1", "gpt-4.1"},
  };
  for (const auto& [name, expected] : names) {
    EXPECT_EQ(normalize_model_name(name), expected) << name;
  }
  EXPECT_EQ(claude_name_of("claude-3.5-sonnet"), (ClaudeName{"sonnet", "3.5"}));
  // A provider prefix is skipped, and the version keeps its hyphen: 4-1 is not rewritten to 4.1
  // here.
  EXPECT_EQ(claude_name_of("anthropic/claude-opus-4-1"), (ClaudeName{"opus", "4-1"}));
  EXPECT_EQ(claude_name_of("claude-haiku-4.5"), (ClaudeName{"haiku", "4.5"}));
  EXPECT_FALSE(claude_name_of("claude-instant"));
}

TEST(PatternsTest, TextToolCalls) {
  auto calls = parse_text_tool_calls(
      "Let me check.\n<function=get_weather>\n<parameter=city>\nParis\n</parameter>\n<parameter=days> 3 "
      "</parameter>\n</function> trailing");
  // The text before the first call is returned without its trailing newline.
  EXPECT_EQ(calls.leading_text, "Let me check.");
  ASSERT_EQ(calls.requests.size(), 1u);
  const auto& request = calls.requests[0];
  EXPECT_TRUE(std::regex_match(request.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  ASSERT_TRUE(request.tool_call);
  EXPECT_EQ(request.tool_call->name, "get_weather");
  // White space around a value is trimmed, and values stay strings: " 3 " becomes "3", not a
  // number.
  EXPECT_EQ(*request.tool_call->arguments, (Json{{"city", "Paris"}, {"days", "3"}}));
  EXPECT_FALSE(request.metadata || request.tool_meta);

  auto repeated = parse_text_tool_calls("<function=f><parameter=x>1</parameter><parameter=y>0</parameter>"
                                        "<parameter=x>2</parameter></function><function=g></function>");
  EXPECT_FALSE(repeated.leading_text);
  ASSERT_EQ(repeated.requests.size(), 2u);
  // A repeated parameter takes the last value but keeps its first place, so x is 2 and still
  // stands before y.
  EXPECT_EQ(compact_json(*repeated.requests[0].tool_call->arguments), R"({"x":"2","y":"0"})");
  EXPECT_NE(repeated.requests[0].id, repeated.requests[1].id);

  // A call with an invalid name is not dropped. Its request carries an error in place of the call.
  auto bad = parse_text_tool_calls("<function=get weather></function>");
  ASSERT_EQ(bad.requests.size(), 1u);
  ASSERT_FALSE(bad.requests[0].tool_call);
  EXPECT_EQ(bad.requests[0].tool_call.error(),
            (ErrorData{-32600,
                       "The provided function name 'get weather' had invalid characters, it must match this regex "
                       "[a-zA-Z0-9_-]+",
                       std::nullopt}));

  // An unclosed call yields no request, yet the text before it is still split off; text without
  // any call gives no leading text at all.
  auto unclosed = parse_text_tool_calls("before <function=a>");
  EXPECT_EQ(unclosed.leading_text, "before");
  EXPECT_TRUE(unclosed.requests.empty());
  auto none = parse_text_tool_calls("plain");
  EXPECT_FALSE(none.leading_text);
  EXPECT_TRUE(none.requests.empty());
}

}  // namespace
}  // namespace tovan::conversation
