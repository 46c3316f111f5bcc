/*
 * Fixes how tool schemas, function names and attached files are turned into the shapes a request
 * carries, and how the field name of an event-stream line is read. Most JSON results are compared
 * as compact text, so the order of keys counts as well as their values. The schema functions
 * change their argument in place, which is why the tests keep a named Json to pass in.
 */
#include "tovan/wire_formats/tools.hpp"

#include <gtest/gtest.h>

namespace tovan::wire_formats {

using namespace tovan::provider;

namespace {

// Returns text instead of a Json so that a changed key order fails the test.
std::string normalized(const char* in) {
  Json v = Json::parse(in);
  normalize_tool_schema(v);
  return compact(v);
}

// A union of one object branch and null collapses into its parent, where keys already present win:
// description "D1" stays and "D2" is dropped. Two non-null branches, or a branch that is just
// true, leave the union standing.
TEST(NormalizeToolSchema, Cases) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A schema of type "object" gains an empty "properties" and "required" where they are missing,
  // also inside "prefixItems" and "additionalProperties", but not inside an "items" array. A type
  // list shrinks only when it pairs one type with "null"; ["null"] and a list of three stay. Where
  // the type list was reduced, the "anyOf" beside it keeps its null branch.
  const Case cases[] = {
      // Removing "anyOf" moves the last key into its place; the merged "type" is appended.
      {R"({"type":"object","properties":{"path":{"anyOf":[{"type":"string"},{"type":"null"}],"description":"File"},"mode":{"type":["string","null"]}}})",
       R"({"type":"object","properties":{"path":{"description":"File","type":"string"},"mode":{"type":"string"}},"required":[]})"},
      {R"(true)", R"(true)"},
      {R"({"oneOf":[{"type":"object"},{"type":"string"}]})",
       R"({"anyOf":[{"type":"object","properties":{},"required":[]},{"type":"string"}]})"},
      // Both unions stay; the non-null "anyOf" goes back at the end.
      {R"({"anyOf":[{"type":"string"}],"oneOf":[{"type":"object"}]})",
       R"({"oneOf":[{"type":"object"}],"anyOf":[{"type":"string"}]})"},
      {R"({"type":["string","null"],"anyOf":[{"type":"object"},{"type":"null"}]})",
       R"({"type":"string","anyOf":[{"type":"object","properties":{},"required":[]},{"type":"null"}]})"},
      {R"({"type":["string","number","null"]})", R"({"type":["string","number","null"]})"},
      {R"({"type":["null"]})", R"({"type":["null"]})"},
      {R"({"anyOf":[{"type":"null"},{"$ref":"#/x"}]})", R"({"$ref":"#/x"})"},
      {R"({"anyOf":[{"type":"null"},true],"title":"t"})", R"({"title":"t","anyOf":[{"type":"null"},true]})"},
      {R"({"description":"D1","anyOf":[{"type":"string","description":"D2"},{"type":"null"}]})",
       R"({"description":"D1","type":"string"})"},
      {R"({"anyOf":[{"type":"null"},{"type":"a"},{"type":"b"}],"x":1})",
       R"({"x":1,"anyOf":[{"type":"null"},{"type":"a"},{"type":"b"}]})"},
      {R"({"type":"object"})", R"({"type":"object","properties":{},"required":[]})"},
      {R"({"type":"object","required":["a"]})", R"({"type":"object","required":["a"],"properties":{}})"},
      {R"({"items":[{"type":"object"}],"prefixItems":[{"type":"object"}]})",
       R"({"items":[{"type":"object"}],"prefixItems":[{"type":"object","properties":{},"required":[]}]})"},
      {R"({"additionalProperties":false})", R"({"additionalProperties":false})"},
      {R"({"additionalProperties":{"type":"object"}})",
       R"({"additionalProperties":{"type":"object","properties":{},"required":[]}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized(c.in), c.out) << c.in;
}

TEST(ValidateToolSchemas, AddsObjectTypeThenNormalizes) {
  // The string "odd" and the array used as parameters check that entries of the wrong shape pass
  // through unchanged.
  Json tools = Json::parse(R"([{"type":"function","function":{"name":"a","parameters":{"properties":{}}}},"odd",
                               {"type":"function","function":{"name":"b","parameters":[1]}}])");
  // The type has to be added before normalizing, since "required" is filled in for schemas of type
  // "object". Here {"properties":{}} gains "type" first and "required" after it, and the expected
  // key order shows this.
  validate_tool_schemas(tools);
  EXPECT_EQ(compact(tools),
            R"([{"type":"function","function":{"name":"a","parameters":{"properties":{},"type":"object","required":[]}}},"odd",{"type":"function","function":{"name":"b","parameters":[1]}}])");
}

TEST(SanitizeFunctionName, ReplacesPerCharacterAndCaps) {
  EXPECT_EQ(sanitize_function_name("a b.c"), "a_b_c");
  // The two bytes c3 a9 are one character and give one underscore, not two.
  EXPECT_EQ(sanitize_function_name("caf\xc3\xa9-x"), "caf_-x");
  EXPECT_EQ(sanitize_function_name(""), "");
  // The cap is 128 characters, and the rest is cut without an error.
  EXPECT_EQ(sanitize_function_name(std::string(200, 'a')), std::string(128, 'a'));
}

TEST(ContentParts, DocumentAndImageShapes) {
  // Without a name the "file" shape falls back to "document.pdf", while the "document" shape
  // leaves its title out. The second argument picks the shape.
  conversation::DocumentContent nameless{"QUJD", "application/pdf", std::nullopt};
  EXPECT_EQ(compact(document_to_content_part(nameless, false)),
            R"({"type":"file","file":{"filename":"document.pdf","file_data":"data:application/pdf;base64,QUJD"}})");
  EXPECT_EQ(compact(document_to_content_part(nameless, true)),
            R"({"type":"document","source":{"type":"base64","media_type":"application/pdf","data":"QUJD"}})");
  // An empty name still counts as given, so no fallback replaces it.
  conversation::DocumentContent empty{"QUJD", "application/pdf", std::string()};
  EXPECT_EQ(document_to_content_part(empty, false)["file"]["filename"], "");
  EXPECT_EQ(document_to_content_part(empty, true)["title"], "");
  conversation::ImageContent img{"AAA", "image/png"};
  EXPECT_EQ(compact(image_to_content_part(img, false)), R"({"type":"image_url","image_url":{"url":"data:image/png;base64,AAA"}})");
  EXPECT_EQ(compact(image_to_content_part(img, true)),
            R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAA"}})");
}

TEST(SseFieldName, Lines) {
  using openai_responses::sse_field_name;
  // The name is the text before the first colon, or the whole line when there is none. A leading
  // colon therefore gives an empty name, which differs from no name at all. Text such as {"a" or
  // "my field" before the colon is not accepted as a name, so a plain JSON line is told apart from
  // an event line.
  EXPECT_EQ(sse_field_name("event: x"), "event");
  EXPECT_EQ(sse_field_name("data: {}"), "data");
  EXPECT_EQ(sse_field_name(R"({"a":1})"), std::nullopt);
  EXPECT_EQ(sse_field_name("event"), "event");
  EXPECT_EQ(sse_field_name(": comment"), "");
  EXPECT_EQ(sse_field_name("my field: x"), std::nullopt);
}

}  // namespace
}  // namespace tovan::wire_formats
