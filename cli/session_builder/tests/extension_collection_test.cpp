#include "tovan/session_builder/extension_collection.hpp"

#include <gtest/gtest.h>

#include <tovan/agent/session_extension_state.hpp>

#include "builder_test_support.hpp"

namespace tovan::session_builder {
namespace {

using extension::ExtensionConfig;

// Runs each collection against the fixture's store and configuration, with the counting loader
// below in place of the real one.
class CollectExtensions : public testing::BuilderFixture {
protected:
  // The default id names no stored session, which is enough for the tests that do not resume.
  BuildResult<std::vector<ExtensionConfig>> collect(const SessionBuildOptions& options, std::string session_id = "none") {
    return runtime.block_on(collect_extensions(options, std::move(session_id), config(), *sessions, plugins));
  }

  // Reduces a collection to its names, keeping their order. A failed collection fails the test and
  // gives an empty list.
  std::vector<std::string> names(const SessionBuildOptions& options) {
    auto list = collect(options);
    EXPECT_TRUE(list) << list.error().message;
    std::vector<std::string> out;
    if (list) {
      for (const auto& c : *list) out.push_back(c.name());
    }
    return out;
  }

  int plugin_calls = 0;
  std::optional<std::filesystem::path> plugin_folder;
  // Adds exactly one server on each call, so "plugin-server" in a result shows that the loader's
  // list was used. Keeping the folder lets a test check what it was asked for.
  PluginServerLoader plugins = [this](const std::optional<std::filesystem::path>& folder) {
    ++plugin_calls;
    plugin_folder = folder;
    return std::vector<ExtensionConfig>{extension::StdioExtension{.name = "plugin-server", .cmd = "srv"}};
  };
};

// Covers names derived from the command itself. An automatic name may change to avoid a clash,
// while a name given with a prefix must stay.
TEST_F(CollectExtensions, CommandLineStdioExtensionsSharingAnAutomaticNameAreRenamed) {
  struct Case {
    std::vector<std::string> given;
    std::vector<std::string> expected;
  };
  // In the first case the launcher "npx" alone would name both, so the arguments join in: leading
  // dashes, "@" and "/" turn into single underscores, while the dash inside "server-one" stays. In
  // the third case even the first entry gets a counter, so the plain "uvx" is used by none of
  // them.
  const std::vector<Case> cases = {
      // Same launcher, different arguments: named after their whole command lines.
      {{"npx -y @scope/server-one", "npx --yes server-two"}, {"npx_y_scope_server-one", "npx_yes_server-two"}},
      // The same command line twice: the second gets a counter.
      {{"uvx --from pkg tool", "uvx --from pkg tool"}, {"uvx_from_pkg_tool", "uvx_from_pkg_tool_2"}},
      // Without arguments the command-line name is the shared key itself.
      {{"/usr/bin/uvx", "uvx", "uvx"}, {"uvx_2", "uvx_3", "uvx_4"}},
      // One alone keeps its launcher's name; an explicit prefix is never renamed.
      {{"node a.js", "mine:node b.js"}, {"node", "mine"}},
  };
  for (const auto& c : cases) {
    SessionBuildOptions options;
    // Leaves configured and plugin extensions out, so the result holds the given ones alone.
    options.extension_options.no_profile = true;
    options.extension_options.extensions = c.given;
    EXPECT_EQ(names(options), c.expected) << c.given.front();
  }
}

// Tests the naming function directly, without a collection around it.
TEST_F(CollectExtensions, CommandLineNamesAreTrimmedToTheirTailAtAnUnderscore) {
  struct Case {
    extension::StdioExtension stdio;
    std::string expected;
  };
  // The first name has 29 characters and stays whole, with only the last part of the command's
  // path kept. In the second, arguments made only of dashes add nothing. In the third, the last 32
  // of 43 characters start with "ry_", and cutting after that underscore leaves 29. A command of
  // "/" has no file name, which gives an empty result.
  const std::vector<Case> cases = {
      {{.cmd = "/opt/tools/python3", .args = {"-m", "my.server", "--port=8080"}}, "python3_m_my_server_port_8080"},
      {{.cmd = "npx", .args = {"--", "---", "__x__"}}, "npx_x"},
      // 43 characters: the last 32 begin inside "very", so they are cut after its "_".
      {{.cmd = "python", .args = {"-m", "very_long_module", "--option-number-one"}}, "long_module_option-number-one"},
      {{.cmd = "/", .args = {}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(command_line_name(c.stdio), c.expected) << c.stdio.cmd;
}

// The configured "uvx" keeps its name and the automatic one moves to "uvx_tool". Given an explicit
// "uvx:" prefix, the same name is an error instead.
TEST_F(CollectExtensions, ConfiguredNamesWinOverAutomaticOnesButClashWithGivenOnes) {
  write_config(
      "extensions:\n"
      "  uvx: {enabled: true, type: stdio, name: uvx, cmd: uvx, args: []}\n"
      "  developer: {enabled: true, type: builtin, name: developer}\n"
      "  off: {enabled: false, type: stdio, name: off, cmd: off, args: []}\n");
  SessionBuildOptions options;
  options.extension_options.extensions = {"uvx tool"};
  options.extension_options.builtins = {"developer, memory", "memory"};
  // The order is configured, plugin, command line, then builtins. The disabled "off" is missing,
  // and "developer" and "memory" appear once although each is asked for twice.
  EXPECT_EQ(names(options), (std::vector<std::string>{"uvx", "developer", "plugin-server", "uvx_tool", "memory"}));
  EXPECT_EQ(plugin_calls, 1);
  // Without a resumed session the loader is asked about the current folder.
  EXPECT_EQ(plugin_folder, std::filesystem::current_path());

  options.extension_options.extensions = {"uvx:other-command"};
  options.extension_options.builtins = {};
  auto clash = collect(options);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message, "Failed to collect extensions: extension name 'uvx' is already in use");
}

// The names differ only in case and still clash, and the message uses the configured spelling. The
// types matter too: a builtin that is already configured as a builtin is merged, as the test above
// shows.
TEST_F(CollectExtensions, ABuiltinNamedLikeAConfiguredStdioExtensionClashes) {
  write_config("extensions:\n  memory: {enabled: true, type: stdio, name: Memory, cmd: mem, args: []}\n");
  SessionBuildOptions options;
  options.extension_options.builtins = {"memory"};
  auto clash = collect(options);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message, "Failed to collect extensions: extension name 'Memory' is already in use");
}

// Either a profile switched off or a list in the recipe is enough to shut out the configured
// "uvx".
TEST_F(CollectExtensions, NoProfileAndRecipeListsLeaveOutConfigurationAndPlugins) {
  write_config("extensions:\n  uvx: {enabled: true, type: stdio, name: uvx, cmd: uvx, args: []}\n");
  SessionBuildOptions no_profile;
  no_profile.extension_options.no_profile = true;
  EXPECT_EQ(names(no_profile), std::vector<std::string>{});

  SessionBuildOptions empty_recipe;
  empty_recipe.recipe = recipe::Recipe{};
  // The list is present but empty, which means no extensions at all rather than a fall back to the
  // configuration.
  empty_recipe.recipe->extensions = std::vector<ExtensionConfig>{};
  EXPECT_EQ(names(empty_recipe), std::vector<std::string>{});

  SessionBuildOptions recipe_list = empty_recipe;
  recipe_list.recipe->extensions = std::vector<ExtensionConfig>{
      extension::PlatformExtension{.name = "no-such-platform"}, extension::BuiltinExtension{.name = "memory"}};
  // The unknown platform extension is dropped and the collection still succeeds.
  EXPECT_EQ(names(recipe_list), std::vector<std::string>{"memory"});
  // Checked after all three collections, so not one of them asked for plugins.
  EXPECT_EQ(plugin_calls, 0);
}

// A recorded list replaces the configured one, and extensions from the command line are added
// after it.
TEST_F(CollectExtensions, AResumedSessionRunsItsRecordedListOrTheConfiguredOne) {
  write_config("extensions:\n  uvx: {enabled: true, type: stdio, name: uvx, cmd: uvx, args: []}\n");
  const std::string id = create_session(folder.path());
  auto update = sessions->update_session(id).extension_data(agent::with_enabled_extensions(
      session_record::ExtensionData::object(), {extension::BuiltinExtension{.name = "recorded"}}));
  // The update does nothing for the test until it is applied, and an assertion stops here because
  // the rest depends on the record.
  ASSERT_TRUE(runtime.block_on(std::move(update).apply()));

  SessionBuildOptions options;
  options.run_behavior.resume = true;
  options.extension_options.extensions = {"node a.js"};
  auto recorded = collect(options, id);
  ASSERT_TRUE(recorded);
  ASSERT_EQ(recorded->size(), 2u);
  EXPECT_EQ((*recorded)[0].name(), "recorded");
  EXPECT_EQ((*recorded)[1].name(), "node");

  // This session has no recorded list, so the same options now bring in the configured "uvx".
  const std::string bare = create_session(folder.path());
  auto configured = collect(options, bare);
  ASSERT_TRUE(configured);
  ASSERT_EQ(configured->size(), 2u);
  EXPECT_EQ((*configured)[0].name(), "uvx");
  // Neither way of resuming asks the plugin loader for servers.
  EXPECT_EQ(plugin_calls, 0);
}

// One bad value must not cost the user the others: an open quote and a value with only an
// assignment are passed over, and "ok-cmd" still arrives.
TEST_F(CollectExtensions, AnUnparsableExtensionIsSkippedWithAWarning) {
  SessionBuildOptions options;
  options.extension_options.no_profile = true;
  options.extension_options.extensions = {"cmd 'open", "FOO=1", "ok-cmd"};
  EXPECT_EQ(names(options), std::vector<std::string>{"ok-cmd"});
  // The whole error output is compared, so an extra warning or a different order fails the test as
  // well.
  EXPECT_EQ(err.str(),
            "Warning: Invalid --extension value 'cmd 'open' (Unmatched quote in command); ignoring\n"
            "Warning: Invalid --extension value 'FOO=1' (No command provided in extension string); ignoring\n");
}

}  // namespace
}  // namespace tovan::session_builder
