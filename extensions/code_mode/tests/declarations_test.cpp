/*
 * Tests how declare_type turns a JSON Schema into a TypeScript type name and its definitions, and
 * how doc_comment wraps a description. Expected texts are compared in full, so a change of spacing
 * or order in the generator shows up here.
 */
#include <tovan/code_mode/declarations.hpp>

#include <gtest/gtest.h>

namespace tovan::code_mode {
namespace {

Json parse(std::string_view text) { return Json::parse(text); }

// Only "command" is required, so the other members get a question mark. "weird-key" is no valid
// identifier and must be quoted, and a description becomes a doc comment above its member.
TEST(SchemaDeclarations, ObjectSchemaBecomesAnInterface) {
  auto decl = declare_type("ShellInput", parse(R"({
    "type": "object",
    "properties": {
      "command": {"type": "string", "description": "The command"},
      "timeout": {"type": "integer"},
      "mode": {"enum": ["fast", "slow"]},
      "tags": {"type": "array", "items": {"type": "string"}},
      "env": {"type": "object", "additionalProperties": {"type": "string"}},
      "weird-key": {"type": ["string", "null"]}
    },
    "required": ["command"]
  })"));
  EXPECT_EQ(decl.type_name, "ShellInput");
  EXPECT_EQ(decl.definitions,
      "export interface ShellInput {\n"
      "  /**\n"
      "   * The command\n"
      "   */\n"
      "  command: string;\n"
      "  timeout?: number;\n"
      "  mode?: \"fast\" | \"slow\";\n"
      "  tags?: Array<string>;\n"
      "  env?: {\n"
      "    [key: string]: string;\n"
      "  };\n"
      "  \"weird-key\"?: string | null;\n"
      "}");
}

TEST(SchemaDeclarations, CombinatorsConstsAndNonObjects) {
  struct Case {
    const char* schema;
    const char* type_name;
    const char* definitions;
  };
  // Schemas that say nothing usable, such as true, {} or a $ref that can't be resolved, give the
  // name "any" and no definitions. The two equal allOf branches collapse into one, and false
  // becomes never, the type without values.
  const Case cases[] = {
      {R"({"type":"string"})", "T", "export type T = string;"},
      {R"({"anyOf":[{"type":"string"},{"type":"number"}]})", "T", "export type T = (string) | (number);"},
      {R"({"allOf":[{"const":1},{"const":1}]})", "T", "export type T = 1;"},
      {R"({"oneOf":[]})", "any", ""},
      {R"({"type":"array"})", "T", "export type T = unknown[];"},
      {R"(true)", "any", ""},
      {R"({})", "any", ""},
      {R"({"$ref":"#/$defs/X"})", "any", ""},
      {R"(false)", "T", "export type T = never;"},
      {R"({"type":"object","properties":{"a":false},"additionalProperties":false})", "T",
          "export interface T {\n  a?: never;\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schema);
    auto decl = declare_type("T", parse(c.schema));
    EXPECT_EQ(decl.type_name, c.type_name);
    EXPECT_EQ(decl.definitions, c.definitions);
  }
}

// The string sits below 200 arrays. It must be missing from the result, which shows that the
// descent stopped earlier and put any in its place.
TEST(SchemaDeclarations, DeepNestingIsCutToAny) {
  std::string schema;
  for (int i = 0; i < 200; ++i) {
    schema += R"({"type":"array","items":)";
  }
  schema += R"({"type":"string"})";
  for (int i = 0; i < 200; ++i) {
    schema += "}";
  }
  auto decl = declare_type("Deep", Json::parse(schema, nullptr, true, false));
  EXPECT_NE(decl.definitions.find("Array<any>"), std::string::npos);
  EXPECT_EQ(decl.definitions.find("string"), std::string::npos);
}

TEST(SchemaDeclarations, DocCommentCannotBeClosedByTheDescription) {
  EXPECT_EQ(doc_comment("Ends */ here\r\nsecond"), "/**\n * Ends *\\/ here\n * second\n */");
  EXPECT_EQ(doc_comment(""), "");
}

}  // namespace
}  // namespace tovan::code_mode
