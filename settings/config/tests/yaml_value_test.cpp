#include "tovan/config/yaml_value.hpp"

#include <gtest/gtest.h>

namespace tovan::config {
namespace {

TEST(YamlValue, PlainScalarsResolveByTheCoreSchema) {
  struct Case {
    const char* text;
    YamlValue::Kind kind;
  };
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

// A plain scalar that is not text keeps its spelling; a null's is read back from the source.
TEST(YamlValue, PlainScalarsKeepTheirSpelling) {
  struct Case {
    std::string text;
    std::string written;  // of the value under "b"
  };
  const Case cases[] = {
      {"b: 1.10\n", "1.10"},          {"b: ~\n", "~"},
      {"b: NULL # note\n", "NULL"},   {"b:\nc: 1\n", ""},
      {"b:\nnull: 1\n", ""},          {"c: &n Null\nb: *n\n", "Null"},
      {"b: &n ~\n", "~"},             {"b: !t 0x1F\n", "0x1F"},
      {"\xEF\xBB\xBF" "b: null\n", "null"}, {"a: \u00e9\nb: [~, 1]\n", "~"},
      {"b: {c: , d: 1}\n", ""},        {"b: 'x'\n", ""},
  };
  for (const auto& c : cases) {
    auto m = parse_yaml_mapping(c.text);
    ASSERT_TRUE(m) << c.text << ": " << m.error();
    const YamlValue* b = m->find("b");
    ASSERT_NE(b, nullptr) << c.text;
    const YamlValue* v = &b->untagged();
    if (const auto* seq = v->as_sequence()) v = &seq->front();
    if (const auto* map = v->as_mapping()) v = map->find("c");
    EXPECT_EQ(v->written(), c.written) << c.text;
  }
  // The spelling is no part of the value.
  EXPECT_EQ(*parse_yaml("1.10"), *parse_yaml("1.1"));
}

TEST(YamlValue, DocumentsOtherThanExactlyOneFail) {
  EXPECT_EQ(parse_yaml("").error(), "EOF while parsing a value");
  EXPECT_EQ(parse_yaml("# only a comment\n").error(), "EOF while parsing a value");
  EXPECT_EQ(parse_yaml("a: 1\n---\nb: 2\n").error(),
            "deserializing from YAML containing more than one document is not supported");
  EXPECT_EQ(parse_yaml("a: 1\na: 2\n").error(), "duplicate entry with key \"a\" at line 2 column 1");
  EXPECT_FALSE(parse_yaml("a: [1, 2\n"));
  EXPECT_EQ(parse_yaml_mapping("- 1\n").error(), "invalid type: sequence, expected a YAML mapping");
}

// Ten levels, each a list of nine aliases of the level before: a few hundred bytes that
// would expand to 9^10 texts.
std::string alias_bomb(int levels) {
  std::string text = "l0: &l0 [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int i = 1; i < levels; ++i) {
    text += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
    for (int j = 0; j < 9; ++j) text += (j ? ", *l" : "*l") + std::to_string(i - 1);
    text += "]\n";
  }
  return text;
}

TEST(YamlValue, AliasesAndSizeHaveABudget) {
  // Aliases as settings files use them read as copies of their anchors.
  auto shared = parse_yaml_mapping("base: &b {model: m, temperature: 0.5}\nfirst: *b\nsecond: *b\n");
  ASSERT_TRUE(shared) << shared.error();
  EXPECT_EQ(*shared->find("second"), *shared->find("base"));
  auto small = parse_yaml(alias_bomb(3));
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->as_mapping()->find("l2")->as_sequence()->at(8).as_sequence()->size(), 9u);

  auto bomb = parse_yaml(alias_bomb(10));
  ASSERT_FALSE(bomb);
  EXPECT_TRUE(bomb.error().starts_with("aliases expand the document past the limit of 8388608 bytes at line "))
      << bomb.error();

  // One anchor of the largest text repeated: the copies count their bytes, not only nodes.
  std::string big_text = "a: &a '" + std::string(1024 * 1024, 'x') + "'\nb: [";
  for (int i = 0; i < 16; ++i) big_text += i ? ", *a" : "*a";
  big_text += "]\n";
  auto copies = parse_yaml(big_text);
  ASSERT_FALSE(copies);
  EXPECT_TRUE(copies.error().starts_with("aliases expand the document past the limit")) << copies.error();

  std::string large = "a: '" + std::string(kMaxYamlBytes, 'x') + "'\n";
  EXPECT_EQ(parse_yaml(large).error(), "the document is larger than the limit of 8388608 bytes");
}

TEST(YamlValue, EmitKeepsKindsOrderAndTags) {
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
  EXPECT_EQ(j->dump(), R"({"a":[1,"x"],"b":null})");
  EXPECT_EQ(to_json(*parse_yaml("1: x\n")).error(), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(from_json(Json::parse(R"({"k":[true,1.5,"s",null]})")),
            *parse_yaml("k: [true, 1.5, s, ~]"));
}

}  // namespace
}  // namespace tovan::config

namespace tovan::config {
namespace {

// A sequence under a key has its dashes at the key's column, however deep it sits, and
// the text reads back as the same value.
TEST(YamlValue, SequenceDashesStandAtTheKeysColumn) {
  const std::string text =
      "a:\n"
      "- x\n"
      "- k: v\n"
      "  l:\n"
      "  - \"p\\nq\"\n"
      "  - - 1\n"
      "    - 2\n"
      "  m: 1\n"
      "b:\n"
      "  n:\n"
      "  - z\n"
      "  o: []\n"
      "c: \"end:\"\n";
  auto v = parse_yaml(text);
  ASSERT_TRUE(v) << v.error();
  auto emitted = emit_yaml(*v, LookalikeQuotes::single_quoted);
  ASSERT_TRUE(emitted);
  EXPECT_EQ(*emitted, text);
  EXPECT_EQ(*emit_yaml(*parse_yaml("- a:\n  - 1\n- b\n")), "- a:\n  - 1\n- b\n");
}

// A sequence inside a sequence starts on its dash's line, at every depth, and reads back the same.
TEST(YamlValue, NestedSequencesShareTheDashLine) {
  const std::string texts[] = {
      "- - - 1\n"
      "    - y\n"
      "  - 2\n"
      "- []\n"
      "- - k:\n"
      "    - - x\n"
      "  - ~\n",
      "a:\n"
      "- - 1\n"
      "  - - 2\n"
      "b: 3\n",
  };
  for (const auto& text : texts) {
    auto v = parse_yaml(text);
    ASSERT_TRUE(v) << text << v.error();
    auto emitted = emit_yaml(*v, LookalikeQuotes::single_quoted);
    ASSERT_TRUE(emitted);
    EXPECT_EQ(*emitted, text);
    EXPECT_EQ(*parse_yaml(*emitted), *v) << *emitted;
  }
}

// Inputs that once wrote text which did not read back the same.
TEST(YamlValue, OwnTextReadsBackTheSame) {
  const std::string inputs[] = {
      ".\n\r",               // text with a trailing blank
      "a: 1\n!",             // a tag with nothing after the handle
      "{}:\n.nan ",          // a collection as a key
      "[a, b]: 1\n? {x: 1}\n: 2\n",
      "k: \"tab\\tend\"\n",
      "k: !<tag:example.com,2000:x> v\n",
      "? " + std::string(1100, 'k') + "\n: 1\n",  // longer than an implicit key may be
      [] {
        std::string escapes;
        for (int i = 0; i < 300; ++i) escapes += "\\e";
        return "- ? \"" + escapes + "\"\n  : ~\n";  // short, but escaped past the limit
      }(),
  };
  for (const auto& in : inputs) {
    auto v = parse_yaml(in);
    ASSERT_TRUE(v) << in << ": " << v.error();
    auto text = emit_yaml(*v);
    ASSERT_TRUE(text) << in;
    auto again = parse_yaml(*text);
    ASSERT_TRUE(again) << in << " wrote " << *text << ": " << again.error();
    EXPECT_EQ(*emit_yaml(*again), *text) << in;
  }
  EXPECT_EQ(parse_yaml(std::string("e\0\0\0x: 1", 9)).error(), "control characters are not allowed");
  EXPECT_EQ(parse_yaml("a: \xff").error(), "stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace tovan::config
