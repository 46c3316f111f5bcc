/*
 * Checks that a recipe written as YAML reads back as the same recipe. One test covers a minimal
 * recipe and one with most optional parts filled; the other covers titles that YAML could take for
 * a number, a boolean or null. Both look at the written text before reading it back, so a change
 * of layout shows even where the reader would accept it.
 */
#include "tovan/recipe/recipe_yaml.hpp"

#include <gtest/gtest.h>

#include "tovan/recipe/recipe_decode.hpp"
#include "tovan/recipe/recipe_encode.hpp"

namespace tovan::recipe {
namespace {

TEST(RecipeYaml, ReadsBackAsTheSameRecipe) {
  Recipe minimal;
  minimal.title = "T";
  minimal.description = "D";
  // The version was not set, so its default is written; parts that are absent leave no key behind.
  EXPECT_EQ(format_recipe_yaml(minimal).value(), "version: 1.0.0\ntitle: T\ndescription: D\n");

  auto r = recipe_from_json(
      R"({"version":"1.0","title":"true","description":"","instructions":"two\nlines \nend\n",)"
      R"("prompt":"say \"hi\"\nnow","extensions":[],"settings":{"temperature":1},"activities":["a: b","#x"],)"
      R"("parameters":[{"key":"k","input_type":"number","requirement":"optional","default":"5","description":"d"}],)"
      R"("response":{"json_schema":{"type":"object","properties":{"n":{"type":"number","minimum":0.5}}}},)"
      R"("sub_recipes":[{"name":"a","path":"b","values":{"8080":"x","prompt":"a\nb"}}],)"
      R"("retry":{"max_retries":1,"checks":[{"type":"shell","command":"test -f x"}]}})");
  ASSERT_TRUE(r) << r.error().text();
  auto text = format_recipe_yaml(*r);
  ASSERT_TRUE(text) << text.error().message();
  // The blank at the end of `lines ` has to survive, and it does in a literal block.
  EXPECT_NE(text->find("instructions: |\n  two\n  lines \n  end\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("prompt: |\n  say \"hi\"\n  now\n"), std::string::npos) << *text;
  // The input holds the whole number 1, and it is written with a decimal point.
  EXPECT_NE(text->find("temperature: 1.0"), std::string::npos) << *text;
  EXPECT_NE(text->find("type: Shell"), std::string::npos) << *text;
  // An empty list is written out, so it stays distinct from a recipe without the key.
  EXPECT_NE(text->find("extensions: []"), std::string::npos) << *text;
  EXPECT_EQ(text->back(), '\n');
  // Together with the line above, this asks for exactly one line break at the end.
  EXPECT_NE(text->substr(text->size() - 2), "\n\n");

  auto back = recipe_from_content(*text);
  ASSERT_TRUE(back) << back.error().message() << "\n" << *text;
  Recipe expected = *r;
  // A literal block ends with a line break; a "prompt" key among sub-recipe values is one too.
  expected.prompt = "say \"hi\"\nnow\n";
  expected.sub_recipes->at(0).values->at("prompt") = "a\nb\n";
  complete_implied_extensions(expected);  // reading a recipe file adds "summon"
  // Comparing the serialized forms first makes a mismatch readable in the test output.
  EXPECT_EQ(serialize(*back), serialize(expected));
  EXPECT_EQ(*back, expected);
}

// Texts that written plain would read back as another kind go in single quotes; other
// texts that need quoting keep the double-quoted form that can escape anything.
TEST(RecipeYaml, LookalikeTextsAreSingleQuoted) {
  struct Case {
    std::string title;
    std::string line;
  };
  const Case cases[] = {
      {"true", "title: 'true'"},     {"False", "title: 'False'"},  {"null", "title: 'null'"},
      {"~", "title: '~'"},           {"", "title: ''"},            {"12", "title: '12'"},
      {"-7", "title: '-7'"},         {"0x1F", "title: '0x1F'"},    {"1.5e3", "title: '1.5e3'"},
      {".inf", "title: '.inf'"},     {".NaN", "title: '.NaN'"},    {"0123", "title: '0123'"},
      {"Plain words", "title: Plain words"},
      {" padded", "title: \" padded\""},
      {"tab\there", "title: \"tab\\there\""},
  };
  for (const Case& c : cases) {
    Recipe r;
    r.title = c.title;
    r.description = "D";
    auto text = format_recipe_yaml(r);
    ASSERT_TRUE(text) << text.error().message();
    // The line breaks on both sides make this match the whole line, so an extra quote or a
    // trailing remark would fail; the version line before the title supplies the first one.
    EXPECT_NE(text->find("\n" + c.line + "\n"), std::string::npos) << c.title << "\n" << *text;
    auto back = recipe_from_content(*text);
    ASSERT_TRUE(back) << back.error().message() << "\n" << *text;
    // `0123` must come back as those four characters, not as a number.
    EXPECT_EQ(back->title, c.title);
  }
}

}  // namespace
}  // namespace tovan::recipe
