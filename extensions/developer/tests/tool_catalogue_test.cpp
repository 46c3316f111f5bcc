/*
 * Checks the tool list that clients are shown: names and order, annotations, input and output
 * schemas, and the shell tool's description. The tests reach tools by position (0 write, 1 edit, 2
 * shell, 3 tree, 4 read_image), and the first test fixes that order, so a tool placed anywhere but
 * last shifts the indexes in the others. The last test changes TOVAN_SHELL for the whole process
 * and puts it back at its end.
 */
#include "tovan/developer/tool_catalogue.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace tovan::developer {
namespace {

TEST(ToolCatalogue, ListsTheToolsInOrderWithTheirAnnotations) {
  auto tools = tool_definitions();
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"write", "edit", "shell", "tree", "read_image"}));
  // Comparing the whole object makes an extra hint fail as well as a missing one.
  EXPECT_EQ(tools[0].value.at("annotations"),
            (Json{{"title", "Write"}, {"readOnlyHint", false}, {"destructiveHint", true},
                        {"idempotentHint", false}, {"openWorldHint", false}}));
  EXPECT_EQ(tools[2].value.at("annotations").at("openWorldHint"), true);
  EXPECT_EQ(tools[3].value.at("annotations").at("readOnlyHint"), true);
  for (const auto& t : tools) {
    // Works both ways: shell must have an output schema and no other tool may have one.
    EXPECT_EQ(t.value.contains("outputSchema"), t.name == "shell") << t.name;
    EXPECT_EQ(t.value.at("inputSchema"), t.input_schema);
    EXPECT_EQ(t.input_schema.at("$schema"), "https://json-schema.org/draft/2020-12/schema");
  }
}

TEST(ToolCatalogue, SchemasCarryDefaultsAndDescriptionsWhereTheRecordsHaveThem) {
  auto tools = tool_definitions();
  const Json& tree = tools[3].input_schema;
  EXPECT_EQ(tree.at("title"), "TreeParams");
  EXPECT_EQ(tree.at("required"), Json::array({"path"}));
  EXPECT_EQ(tree.at("properties").at("depth"),
            (Json{{"type", "integer"}, {"format", "uint32"}, {"minimum", 0}, {"default", 2}}));
  EXPECT_EQ(tools[1].input_schema.at("properties").at("before"), (Json{{"type", "string"}}));

  const Json& timeout = tools[2].input_schema.at("properties").at("timeout_secs");
  EXPECT_EQ(timeout.at("type"), Json::array({"integer", "null"}));
  // at() throws when the key is absent, so the schema must spell out a null default, not just
  // leave the default away.
  EXPECT_TRUE(timeout.at("default").is_null());

  const Json& output = tools[2].value.at("outputSchema");
  EXPECT_FALSE(output.contains("title"));
  EXPECT_FALSE(output.contains("description"));
  EXPECT_EQ(output.at("type"), "object");
  EXPECT_EQ(output.at("required"), Json::array({"stdout", "stderr"}));
  EXPECT_EQ(output.at("properties").at("exit_code").at("format"), "int32");

  const Json& image = tools[4].input_schema;
  EXPECT_EQ(image.at("properties").at("crop").at("anyOf"),
            Json::parse(R"([{"$ref":"#/$defs/CropParams"},{"type":"null"}])"));
  EXPECT_TRUE(image.at("properties").at("crop").at("default").is_null());
  EXPECT_EQ(image.at("$defs").at("CropParams").at("required"), Json::array({"x", "y", "width", "height"}));
  EXPECT_FALSE(image.at("$defs").at("CropParams").contains("title"));
  EXPECT_EQ(tools[4].value.at("annotations").at("title"), "Read Image");
}

TEST(ToolCatalogue, ShellDescriptionFollowsTheShellOfTheMoment) {
  const char* old = ::getenv("TOVAN_SHELL");
  // The text is copied because setenv may invalidate the pointer that getenv returned.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TOVAN_SHELL", "/usr/bin/bash", 1);
  std::string bash = tool_definitions()[2].description.value();
  EXPECT_EQ(bash,
            "Execute a shell command in the current dir. Commands run under `bash` (set TOVAN_SHELL to override) - "
            "write command strings in that shell's syntax. Returns an object with stdout and stderr as separate "
            "fields. The output of each stream is limited to up to 2000 lines, and longer outputs will be saved to a "
            "temporary file.");
  ::setenv("TOVAN_SHELL", "C:/Windows/CMD.EXE", 1);
  // Folder, extension and letter case all drop out of the name: C:/Windows/CMD.EXE becomes cmd,
  // which also brings in the single-line rule.
  std::string cmd = shell_description();
  EXPECT_NE(cmd.find("Commands run under `cmd`"), std::string::npos);
  EXPECT_NE(cmd.find(" Commands must be on a single line \u2014 cmd.exe silently truncates at the first newline."),
            std::string::npos);
  ::unsetenv("TOVAN_SHELL");
  EXPECT_NE(shell_description().find("Commands run under `sh`"), std::string::npos);
  // Without a saved value the variable stays unset, as it was at the start.
  if (saved) ::setenv("TOVAN_SHELL", saved->c_str(), 1);
}

}  // namespace
}  // namespace tovan::developer
