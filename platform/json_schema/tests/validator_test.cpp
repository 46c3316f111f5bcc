/*
 * Tests the validator through its public interface: schemas are compiled from JSON text, then
 * values are validated and the verdict, the error paths or the messages compared. A table covers
 * single keywords; separate tests cover error locations, self-reference, long strings and schemas
 * that must be refused.
 */
#include "tovan/json_schema/validator.hpp"

#include <gtest/gtest.h>

namespace tovan::json_schema {
namespace {

// Reduces the errors to their locations, in the order they were reported.
std::vector<std::string> paths(const Validator& v, const Json& value) {
  std::vector<std::string> out;
  for (const auto& e : v.validate(value)) out.push_back(e.instance_path);
  return out;
}

TEST(JsonSchema, ValidAndInvalidValuesAcrossKeywords) {
  struct Case {
    const char* schema;
    const char* value;
    bool valid;
  };
  // Each row compiles its own schema, so rows do not affect each other. Some pin down finer
  // points: 2.0 is an integer, 1.0 equals the enum entry 1, and unknown keywords such as "format"
  // do not reject anything.
  const std::vector<Case> cases = {
      {R"({"type": "string"})", R"("x")", true},
      {R"({"type": "string"})", "1", false},
      {R"({"type": ["string", "null"]})", "null", true},
      {R"({"type": "integer"})", "2.0", true},
      {R"({"type": "integer"})", "2.5", false},
      {R"({"enum": [1, "a"]})", "1.0", true},
      {R"({"const": {"a": [1]}})", R"({"a": [1]})", true},
      {R"({"required": ["a"]})", "{}", false},
      {R"({"properties": {"a": {"type": "number"}}, "additionalProperties": false})", R"({"a": 1, "b": 2})", false},
      {R"({"patternProperties": {"^x_": {"type": "string"}}, "additionalProperties": false})", R"({"x_1": "s"})", true},
      {R"({"items": {"type": "string"}, "minItems": 1, "uniqueItems": true})", R"(["a", "a"])", false},
      {R"({"prefixItems": [{"type": "number"}], "items": {"type": "string"}})", R"([1, "a"])", true},
      {R"({"minLength": 2, "maxLength": 3})", R"("éé")", true},
      {R"({"pattern": "^[a-z]+$"})", R"("abc1")", false},
      {R"({"minimum": 0, "exclusiveMaximum": 10, "multipleOf": 0.5})", "9.5", true},
      {R"({"exclusiveMaximum": 10})", "10", false},
      {R"({"anyOf": [{"type": "string"}, {"type": "number"}]})", "true", false},
      {R"({"oneOf": [{"type": "number"}, {"type": "integer"}]})", "3", false},
      {R"({"not": {"type": "null"}})", "0", true},
      {R"({"if": {"properties": {"k": {"const": 1}}}, "then": {"required": ["v"]}})", R"({"k": 1})", false},
      {R"({"$defs": {"n": {"type": "number"}}, "properties": {"a": {"$ref": "#/$defs/n"}}})", R"({"a": "x"})", false},
      {"false", "1", false},
      {R"({"title": "annotations only", "format": "email"})", R"("not an email")", true},
  };
  for (const auto& c : cases) {
    auto v = Validator::compile(Json::parse(c.schema));
    // The message is evaluated only on failure, so v.error() is read only when there is an error
    // to read.
    ASSERT_TRUE(v) << c.schema << ": " << v.error();
    EXPECT_EQ(v->is_valid(Json::parse(c.value)), c.valid) << c.schema << " with " << c.value;
  }
}

TEST(JsonSchema, EveryViolationIsReportedWithItsLocation) {
  auto v = Validator::compile(Json::parse(R"({
    "type": "object", "required": ["name", "items"],
    "properties": {"items": {"type": "array", "items": {"properties": {"n/m": {"type": "string"}}}}}})"));
  ASSERT_TRUE(v);
  auto errors = v->validate(Json::parse(R"({"items": [{"n/m": 1}, {"n/m": "ok"}, {"n/m": false}]})"));
  // Must stop the test on a mismatch, because the lines below index into the list.
  ASSERT_EQ(errors.size(), 3u);
  // The missing property comes first because check_object handles "required" before it descends
  // into the properties.
  EXPECT_EQ(errors[0], (ValidationError{"", "\"name\" is a required property"}));
  EXPECT_EQ(errors[1].instance_path, "/items/0/n~1m");
  EXPECT_EQ(errors[1].message, "1 is not of type \"string\"");
  EXPECT_EQ(errors[2].instance_path, "/items/2/n~1m");
  // A default Json is null. It fails "type" alone, since "required" and "properties" apply only to
  // objects, hence a single error at the root.
  EXPECT_EQ(paths(*v, Json()), std::vector<std::string>{""}) << "null is not an object";
}

TEST(JsonSchema, SelfReferencingSchemasEndWithAnError) {
  // Each return to the root takes two levels of depth and doubles the branches, so a depth limit
  // of 64 alone would allow about 2^32 visits. The limit on steps is what ends this check in
  // reasonable time.
  auto v = Validator::compile(Json::parse(R"({"anyOf": [{"$ref": "#"}, {"$ref": "#"}]})"));
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->is_valid(1));
}

TEST(JsonSchema, LongValuesMatchPatternsWithoutExhaustingTheStack) {
  auto simple = Validator::compile(Json::parse(R"({"pattern": "^[ab]*$"})"));
  ASSERT_TRUE(simple);
  EXPECT_TRUE(simple->is_valid(std::string(1000000, 'a')));
  // The final "c" is outside the class, so $ cannot match after the run of letters.
  EXPECT_FALSE(simple->is_valid(std::string(1000, 'a') + "c"));
  // A backtracking pattern that exceeds the match limit counts as no match, not a crash.
  auto heavy = Validator::compile(Json::parse(R"({"pattern": "^(a|b)*$"})"));
  ASSERT_TRUE(heavy);
  // The same pattern with a short text stays within the limit, which shows that the failure below
  // comes from the length and not from the pattern.
  EXPECT_TRUE(heavy->is_valid(std::string(1000, 'b')));
  EXPECT_FALSE(heavy->is_valid(std::string(1000000, 'a')));
}

TEST(JsonSchema, MalformedSchemasDoNotCompile) {
  // Each entry breaks a different rule of check_schema; the last one is neither an object nor a
  // boolean, and so no schema at all.
  for (const char* bad : {R"({"type": "text"})", R"({"required": "a"})", R"({"pattern": "("})",
                          R"({"properties": {"a": 3}})", R"({"$ref": "#/missing"})", R"({"minItems": -1})", "[]"}) {
    EXPECT_FALSE(Validator::compile(Json::parse(bad))) << bad;
  }
}

}  // namespace
}  // namespace tovan::json_schema
