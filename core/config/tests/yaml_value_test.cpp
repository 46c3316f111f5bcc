/*
 * Pins down the YAML layer: how plain scalars get their kinds, which documents are refused and
 * with what text, how mappings keep their order, and how values convert to and from JSON. Several
 * tests write a parsed value and parse it again, since the written text must not change a kind, a
 * tag or the order of keys.
 */
#include "tovan/config/yaml_value.hpp"

#include <gtest/gtest.h>

namespace tovan::config {
namespace {

TEST(YamlValue, PlainScalarsResolveByTheCoreSchema) {
  struct Case {
    const char* text;
    YamlValue::Kind kind;
  };
  // Quotes or the !!str tag force text, so '12' and !!str 5 are strings. 007 stays text because of
  // its leading zeros, and yes is no boolean here. A tag of one's own, such as !secret, is kept as
  // a Tagged value.
  const Case cases[] = {
      {"a: ~", YamlValue::Kind::Null},        {"a:", YamlValue::Kind::Null},
      {"a: True", YamlValue::Kind::Bool},     {"a: 12", YamlValue::Kind::Int},
      {"a: -0x1F", YamlValue::Kind::Int},     {"a: 1.5", YamlValue::Kind::Float},
      {"a: 1e3", YamlValue::Kind::Float},     {"a: .inf", YamlValue::Kind::Float},
      {"a: '12'", YamlValue::Kind::String},   {"a: \"true\"", YamlValue::Kind::String},
      {"a: 007", YamlValue::Kind::String},    {"a: yes", YamlValue::Kind::String},
      {"a: !!str 5", YamlValue::Kind::String}, {"a: !secret x", YamlValue::Kind::Tagged},
      {"a: [1]", YamlValue::Kind::Sequence},  {"a: {b: 1}", YamlValue::Kind::Mapping},
  };
  for (const auto& c : cases) {
    auto m = parse_yaml_mapping(c.text);
    ASSERT_TRUE(m) << c.text << ": " << m.error();
    EXPECT_EQ(m->find("a")->kind(), c.kind) << c.text;
  }
}

TEST(YamlValue, DocumentsOtherThanExactlyOneFail) {
  EXPECT_EQ(parse_yaml("").error(), "EOF while parsing a value");
  EXPECT_EQ(parse_yaml("# only a comment\n").error(), "EOF while parsing a value");
  EXPECT_EQ(parse_yaml("a: 1\n---\nb: 2\n").error(),
            "deserializing from YAML containing more than one document is not supported");
  // The position is that of the second key, with lines and columns counted from 1.
  EXPECT_EQ(parse_yaml("a: 1\na: 2\n").error(), "duplicate entry with key \"a\" at line 2 column 1");
  EXPECT_FALSE(parse_yaml("a: [1, 2\n"));
  EXPECT_EQ(parse_yaml_mapping("- 1\n").error(), "invalid type: sequence, expected a YAML mapping");
}

TEST(YamlValue, EmitKeepsKindsOrderAndTags) {
  // '123', 'true' and '' must be quoted again when written, or they would return as an integer, a
  // boolean and null. The value of h spans two lines and folds into "multi line".
  const char* text =
      "z: 1\n"
      "a: '123'\n"
      "b: 'true'\n"
      "c: ''\n"
      "d: !secret value\n"
      "e: [x, 2.5, ~]\n"
      "f: {}\n"
      "g: 007\n"
      "h: multi\n"
      "  line\n";
  auto parsed = parse_yaml(text);
  ASSERT_TRUE(parsed) << parsed.error();
  auto emitted = emit_yaml(*parsed);
  ASSERT_TRUE(emitted);
  auto again = parse_yaml(*emitted);
  ASSERT_TRUE(again) << *emitted;
  EXPECT_EQ(*again, *parsed) << *emitted;
  const auto& m = *again->as_mapping();
  EXPECT_EQ(*m.entries().front().first.as_string(), "z");
  EXPECT_EQ(m.find("d")->as_tagged()->tag, "!secret");
}

TEST(YamlValue, MappingEditsKeepOrder) {
  YamlMapping m;
  m.set("a", 1);
  m.set("b", 2);
  m.set("c", 3);
  // Setting an existing key changes the value in place, so a stays first: the end state is a=10,
  // c=3.
  m.set("a", 10);
  ASSERT_TRUE(m.remove("b"));
  EXPECT_FALSE(m.remove("missing"));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(*m.entries()[0].first.as_string(), "a");
  EXPECT_EQ(m.entries()[0].second, YamlValue(10));
  EXPECT_EQ(*m.entries()[1].first.as_string(), "c");
}

TEST(YamlValue, JsonConversionLooksThroughTagsAndNeedsTextKeys) {
  auto v = parse_yaml("a: !t [1, x]\nb: .nan\n");
  ASSERT_TRUE(v);
  auto j = to_json(*v);
  ASSERT_TRUE(j);
  // The tag !t is dropped, and NaN becomes null because JSON has no such number.
  EXPECT_EQ(j->dump(), R"({"a":[1,"x"],"b":null})");
  // An integer key is refused and not turned into the text "1".
  EXPECT_EQ(to_json(*parse_yaml("1: x\n")).error(), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(from_json(nlohmann::ordered_json::parse(R"({"k":[true,1.5,"s",null]})")),
            *parse_yaml("k: [true, 1.5, s, ~]"));
}

}  // namespace
}  // namespace tovan::config

namespace tovan::config {
namespace {

// Inputs that once wrote text which did not read back the same.
TEST(YamlValue, OwnTextReadsBackTheSame) {
  const std::string inputs[] = {
      ".\n\r",               // text with a trailing blank
      "a: 1\n!",             // a tag with nothing after the handle
      "{}:\n.nan ",          // a collection as a key
      "[a, b]: 1\n? {x: 1}\n: 2\n",
      "k: \"tab\\tend\"\n",
      "k: !<tag:example.com,2000:x> v\n",
  };
  for (const auto& in : inputs) {
    auto v = parse_yaml(in);
    ASSERT_TRUE(v) << in << ": " << v.error();
    auto text = emit_yaml(*v);
    ASSERT_TRUE(text) << in;
    auto again = parse_yaml(*text);
    ASSERT_TRUE(again) << in << " wrote " << *text << ": " << again.error();
    // Compares the two written texts, not the values, as a NaN is unequal to itself as a
    // floating-point number.
    EXPECT_EQ(*emit_yaml(*again), *text) << in;
  }
  // The length is explicit because a plain C string would end at the first zero byte. The 9 counts
  // e, three zeros, the four characters of "x: 1" and the literal's own terminator.
  EXPECT_EQ(parse_yaml(std::string("e\0\0\0x: 1", 9)).error(), "control characters are not allowed");
  // The byte 0xFF occurs nowhere in valid UTF-8.
  EXPECT_EQ(parse_yaml("a: \xff").error(), "stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace tovan::config
