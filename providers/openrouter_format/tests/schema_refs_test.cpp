#include <gtest/gtest.h>

#include "tovan/openrouter_format/request_adjustments.hpp"

namespace tovan::openrouter_format {
namespace {

const std::string kNote1 =
    "[OpenRouter/Gemini compatibility: interpret `dollar_ref` as the JSON Schema key formed by `$` followed by `ref`.]\n";

Json body_with(std::vector<std::string> tool_results) {
  Json body = Json::parse(R"({"model":"google/gemini-2.5-pro","messages":[{"role":"user","content":"$ref"}]})");
  for (auto& t : tool_results) body["messages"].push_back(Json{{"role", "tool"}, {"content", t}});
  return body;
}

TEST(ReplaceSchemaRefs, MatchesPlainAndEscapedButNotEscapedBackslashes) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {R"({"$ref":"#/a"})", kNote1 + R"({"dollar_ref":"#/a"})"},
      {R"({"\u0024ref":"#/a"})", kNote1 + R"({"dollar_ref":"#/a"})"},
      {R"(\\u0024ref and $refs $ref_x $ref1)", R"(\\u0024ref and $refs $ref_x $ref1)"},
      {"ends with $ref", kNote1 + "ends with dollar_ref"},
      {"no refs here", "no refs here"},
      {"é$ref-", kNote1 + "édollar_ref-"},
  };
  for (const auto& c : cases) {
    Json body = body_with({c.in});
    replace_schema_refs(body);
    EXPECT_EQ(body["messages"][1]["content"], c.out) << c.in;
    EXPECT_EQ(body["messages"][0]["content"], "$ref");
  }
}

TEST(ReplaceSchemaRefs, PlaceholderAvoidsWordsAlreadyPresent) {
  Json body = body_with({"dollar_ref and dollar_ref_2 here", R"({"$ref":1})", "dollar\\u005fref_5"});
  replace_schema_refs(body);
  const std::string note =
      "[OpenRouter/Gemini compatibility: interpret `dollar_ref_3` as the JSON Schema key formed by `$` followed by `ref`.]\n";
  EXPECT_EQ(body["messages"][1]["content"], "dollar_ref and dollar_ref_2 here");
  EXPECT_EQ(body["messages"][2]["content"], note + R"({"dollar_ref_3":1})");
}

TEST(CollectRefPlaceholders, Tokens) {
  std::set<std::string> found;
  collect_ref_placeholders("xdollar_ref_12y dollar_ref_ dollar_ref", found);
  EXPECT_EQ(found, (std::set<std::string>{"dollar_ref_12", "dollar_ref"}));
}

TEST(DecodeCharAt, EscapesAndBoundaries) {
  EXPECT_EQ(decode_char_at("\\u0041b", 0), (std::pair<char32_t, std::size_t>{U'A', 6}));
  EXPECT_EQ(decode_char_at("\\u+041", 0), (std::pair<char32_t, std::size_t>{U'A', 6}));
  EXPECT_FALSE(decode_char_at("\\ud800", 0));
  EXPECT_FALSE(decode_char_at("\\u00", 0));
  EXPECT_EQ(decode_char_at("é", 0), (std::pair<char32_t, std::size_t>{U'é', 2}));
  EXPECT_FALSE(decode_char_at("é", 1));
  EXPECT_FALSE(decode_char_at("a", 1));
}

}  // namespace
}  // namespace tovan::openrouter_format
