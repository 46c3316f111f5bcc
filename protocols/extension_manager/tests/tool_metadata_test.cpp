/*
 * Pins down how a tool's "_meta" object and an extension's config are read: who owns a tool,
 * whether apps may see it, which UI resource it names, whether a config offers it, and whether its
 * extension goes unprefixed. Tools are built from JSON text, so wrongly typed values can be tried
 * as easily as good ones. The last test swaps the process-wide platform registry and has to put it
 * back.
 */
#include "tovan/extension_manager/tool_metadata.hpp"

#include <gtest/gtest.h>

#include "fake_tool_source.hpp"
#include "tovan/extension_manager/platform_registry.hpp"

namespace tovan::extension_manager {
namespace {

using testing::make_tool;

// The doubled braces are fmt escapes for single ones. The argument goes in unquoted, so it must
// itself be valid JSON: "{}" yields "_meta":{}.
mcp::Tool tool_with_meta(std::string_view meta) {
  return make_tool(fmt::format(R"({{"name":"t","inputSchema":{{}},"_meta":{}}})", meta));
}

TEST(ToolMetadata, OwnerVisibilityAndResource) {
  EXPECT_EQ(extension_name_from_meta(tool_with_meta(R"({"tovan_extension":"Dev"})")), "Dev");
  // A value that is not a string counts as no owner rather than being converted: 5 does not become
  // "5".
  EXPECT_FALSE(extension_name_from_meta(tool_with_meta(R"({"tovan_extension":5})")));
  EXPECT_FALSE(extension_name_from_meta(tool_with_meta(R"({"tovan_extension":{}})")));
  EXPECT_FALSE(extension_name_from_meta(make_tool(R"({"name":"t","inputSchema":{}})")));

  // Without a "visibility" key the tool is visible. Once the key is there, it must be an array
  // holding exactly "app"; other elements, even a number, are skipped.
  const std::pair<std::string_view, bool> visibility[] = {
      {R"({})", true},
      {R"({"ui":{}})", true},
      {R"({"ui":"x"})", true},
      {R"({"ui":{"visibility":["model"]}})", false},
      {R"({"ui":{"visibility":[]}})", false},
      {R"({"ui":{"visibility":"app"}})", false},
      {R"({"ui":{"visibility":["model",1,"app"]}})", true},
      {R"({"ui":{"visibility":["App"]}})", false},
  };
  for (const auto& [meta, visible] : visibility) EXPECT_EQ(is_tool_visible_to_apps(tool_with_meta(meta)), visible) << meta;
  EXPECT_TRUE(is_tool_visible_to_apps(make_tool(R"({"name":"t","inputSchema":{}})")));

  EXPECT_EQ(ui_resource_uri(tool_with_meta(R"({"ui":{"resourceUri":"ui://x"}})")), "ui://x");
  EXPECT_FALSE(ui_resource_uri(tool_with_meta(R"({"ui":{"resourceUri":7}})")));
  EXPECT_FALSE(ui_resource_uri(tool_with_meta(R"({"ui":[]})")));
}

TEST(ToolMetadata, AvailabilityIsExact) {
  const extension::ExtensionConfig open = extension::PlatformExtension{.name = "p"};
  const extension::ExtensionConfig one = extension::PlatformExtension{.name = "p", .available_tools = {"read"}};
  EXPECT_TRUE(is_tool_available(open, "anything"));
  EXPECT_TRUE(is_tool_available(one, "read"));
  // Names are compared byte for byte: case, a trailing space or an extension prefix each make a
  // different tool.
  for (std::string_view other : {"Read", "read ", "p__read", ""}) EXPECT_FALSE(is_tool_available(one, other)) << other;
}

TEST(ToolMetadata, UnprefixedDecision) {
  using extension::BuiltinExtension;
  using extension::PlatformExtension;
  using extension::StdioExtension;
  // Both the kind and the name count: a stdio extension called "developer" stays prefixed, while
  // the builtin "Developer" matches despite its capital.
  const std::pair<extension::ExtensionConfig, bool> cases[] = {
      {PlatformExtension{.name = "developer"}, true},
      {BuiltinExtension{.name = "Developer"}, true},
      {StdioExtension{.name = "developer", .cmd = "c"}, false},
      {extension::StreamableHttpExtension{.name = "summon", .uri = "u"}, false},
      {PlatformExtension{.name = "todo"}, false},
      {PlatformExtension{.name = "apps"}, false},
      {PlatformExtension{.name = "unknown"}, false},
      {PlatformExtension{.name = "Code Execution"}, false},  // key "codeexecution" is no entry
      {PlatformExtension{.name = "code_execution"}, true},
  };
  for (const auto& [config, unprefixed] : cases) {
    EXPECT_EQ(is_unprefixed_extension(config), unprefixed) << config.name();
  }
  set_platform_registry([](std::string_view name) -> std::optional<PlatformEntryFlags> {
    if (name == "todo") return PlatformEntryFlags{true};
    return std::nullopt;
  });
  EXPECT_TRUE(is_unprefixed_extension(PlatformExtension{.name = "todo"}));
  EXPECT_FALSE(is_unprefixed_extension(PlatformExtension{.name = "developer"}));
  // An empty callback brings the defaults back. EXPECT macros do not end the test, so this runs
  // even after a failed check above.
  set_platform_registry({});
  EXPECT_TRUE(is_unprefixed_extension(PlatformExtension{.name = "developer"}));
}

}  // namespace
}  // namespace tovan::extension_manager
