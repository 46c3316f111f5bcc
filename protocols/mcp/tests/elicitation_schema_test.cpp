/*
 * Checks how rebuild_elicitation_schema turns a schema sent by a server into the one that is
 * shown. Tables of JSON texts go in, and either the rebuilt text or the exact error is compared.
 * The first test covers single properties, the second the form around them, and the last the
 * refusals. Results are compared as dumped text, so the order of keys counts as well as their
 * values.
 */
#include "tovan/mcp/elicitation_schema.hpp"

#include <gtest/gtest.h>

namespace tovan::mcp {
namespace {

// Uses EXPECT, since gtest's ASSERT macros return void and cannot stand in a function with a
// result. Text that does not parse marks the test failed and yields a default Json, so the caller
// can go on.
Json parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : Json();
}

// Each kind keeps only its own keys, in its own order; what a server adds is dropped.
TEST(ElicitationSchema, EachPropertyKindIsRebuiltInItsKeyOrder) {
  // Beyond order, the rows fix what is kept: a null title vanishes, `minLength` is dropped once a
  // string has an `enum`, and `minItems` of 0 stays because zero is not absence. Choices in
  // `oneOf` and `items` are rebuilt too, so the extra `description` and `extra` inside them go.
  const struct {
    std::string_view sent;
    std::string_view shown;
  } cases[] = {
      {R"({"format":"email","default":"a@b","maxLength":9,"minLength":1,"pattern":"x","type":"string","title":"T","x":1})",
       R"({"type":"string","title":"T","minLength":1,"maxLength":9,"format":"email","default":"a@b"})"},
      {R"({"default":1.5,"maximum":2.5,"type":"number","minimum":0.5,"description":"D"})",
       R"({"type":"number","description":"D","minimum":0.5,"maximum":2.5,"default":1.5})"},
      {R"({"type":"integer","default":-3,"minimum":-9})", R"({"type":"integer","minimum":-9,"default":-3})"},
      {R"({"default":true,"type":"boolean","title":null})", R"({"type":"boolean","default":true})"},
      {R"({"enum":["a","b"],"type":"string","default":"a","minLength":3})",
       R"({"type":"string","enum":["a","b"],"default":"a"})"},
      {R"({"type":"string","oneOf":[{"title":"A","const":"a","description":"gone"}]})",
       R"({"type":"string","oneOf":[{"const":"a","title":"A"}]})"},
      {R"({"type":"array","items":{"enum":["x"],"type":"string","extra":1},"maxItems":2,"default":["x"]})",
       R"({"type":"array","maxItems":2,"items":{"type":"string","enum":["x"]},"default":["x"]})"},
      {R"({"type":"array","items":{"anyOf":[{"const":"x","title":"X"}]},"minItems":0})",
       R"({"type":"array","minItems":0,"items":{"anyOf":[{"const":"x","title":"X"}]}})"},
      {R"({"enumNames":["A"],"type":"string","enum":["a"]})", R"({"type":"string","enum":["a"],"enumNames":["A"]})"},
  };
  for (const auto& c : cases) {
    // Each row is a lone property, so it is wrapped as `p` in a minimal form and taken out again
    // after the rebuild.
    Json sent{{"type", "object"}, {"properties", {{"p", parsed(c.sent)}}}};
    auto shown = rebuild_elicitation_schema(sent);
    ASSERT_TRUE(shown) << c.sent << ": " << shown.error();
    EXPECT_EQ((*shown)["properties"]["p"].dump(), c.shown) << c.sent;
  }
}

// Two orders meet here: the form's own keys are put in a fixed order, while the properties stay as
// sent, `b` before `a`. `additionalProperties` is not carried over.
TEST(ElicitationSchema, TheFormKeepsItsPropertyOrderAndLeavesOutWhatIsAbsent) {
  auto shown = rebuild_elicitation_schema(parsed(
      R"({"description":"D","required":["b"],"properties":{"b":{"type":"boolean"},"a":{"type":"string"}},)"
      R"("title":"T","type":"object","$schema":"S","additionalProperties":false})"));
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(shown->dump(),
            R"({"$schema":"S","type":"object","title":"T","properties":{"b":{"type":"boolean"},"a":{"type":"string"}},)"
            R"("required":["b"],"description":"D"})");
  // An empty object is accepted: a missing `type` is filled in as object and `properties` becomes
  // empty. A `type` that is present but different is refused, as the next test shows.
  auto bare = rebuild_elicitation_schema(Json::object());
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->dump(), R"({"type":"object","properties":{}})");
}

// Errors inside a property start with its name, while those about the form speak of the requested
// schema. The rows pair a wrong value with its rule, such as -1 for a length, 1.5 as an integer's
// default, or a choice in `oneOf` that lacks its title.
TEST(ElicitationSchema, WhatFitsNoKindIsRefusedWithTheProperty) {
  const struct {
    std::string_view sent;
    std::string_view error;
  } cases[] = {
      {R"({"type":"array"})", "the requested schema must be of type object"},
      {R"([])", "the requested schema must be an object"},
      {R"({"properties":{"p":{"type":"object"}}})", "property `p`: unknown type `object`"},
      {R"({"properties":{"p":{"title":"no type"}}})", "property `p`: must be an object with a `type`"},
      {R"({"properties":{"p":{"type":"string","format":"phone"}}})",
       "property `p`: `format` must be one of email, uri, date, date-time"},
      {R"({"properties":{"p":{"type":"string","minLength":-1}}})",
       "property `p`: `minLength` must be a whole number of at least 0"},
      {R"({"properties":{"p":{"type":"integer","default":1.5}}})", "property `p`: `default` must be a whole number"},
      {R"({"properties":{"p":{"type":"boolean","default":"yes"}}})", "property `p`: `default` must be true or false"},
      {R"({"properties":{"p":{"type":"string","oneOf":[{"const":"a"}]}}})",
       R"(property `p`: `oneOf` must be a list of {"const", "title"} texts)"},
      {R"({"properties":{"p":{"type":"array","items":{"type":"number","enum":[1]}}}})",
       "property `p`: `items` must be of type string"},
      {R"({"properties":{"p":{"type":"array"}}})", "property `p`: `items` must be an object"},
      {R"({"required":"p"})", "the requested schema: `required` must be a list of strings"},
  };
  for (const auto& c : cases) {
    auto shown = rebuild_elicitation_schema(parsed(c.sent));
    // The streamed dump is evaluated only when the assertion fails, which is when `shown` holds a
    // value.
    ASSERT_FALSE(shown) << c.sent << " -> " << shown->dump();
    EXPECT_EQ(shown.error(), c.error) << c.sent;
  }
}

}  // namespace
}  // namespace tovan::mcp
