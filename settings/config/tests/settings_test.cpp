/*
 * Covers the typed readers built over Config: session naming, recipe timeouts, the prompt editor,
 * experiments, slash commands and the approval mode. Each test makes one Config and then changes
 * the environment or the user's file, expecting the next read to see the change. The readers
 * differ in how they treat bad or absent values: some fall back to a default, others return the
 * error, and the tests fix which does which.
 */
#include "tovan/config/settings.hpp"

#include <gtest/gtest.h>

#include "config_fixture.hpp"
#include "tovan/config/tovan_mode.hpp"

namespace tovan::config {
namespace {

using testing::ConfigFixture;

class Settings : public ConfigFixture {};

TEST_F(Settings, ReadersFallBackToTheirDefaults) {
  auto c = make();
  EXPECT_FALSE(session_naming_disabled(*c));
  env.set("TOVAN_DISABLE_SESSION_NAMING", "true");
  EXPECT_TRUE(session_naming_disabled(*c));
  // A word that is not a boolean gives the default, false, just like an unset variable.
  env.set("TOVAN_DISABLE_SESSION_NAMING", "sometimes");
  EXPECT_FALSE(session_naming_disabled(*c));

  EXPECT_EQ(recipe_retry_timeout(*c, std::nullopt), 300u);
  EXPECT_EQ(recipe_on_failure_timeout(*c, std::nullopt), 600u);
  // A negative number does not fit the unsigned timeout, so the default of 300 stands.
  env.set("TOVAN_RECIPE_RETRY_TIMEOUT_SECONDS", "-5");
  EXPECT_EQ(recipe_retry_timeout(*c, std::nullopt), 300u);
  // An explicit argument wins over the configuration; here 10 is used.
  EXPECT_EQ(recipe_retry_timeout(*c, 10), 10u);
  write(user_file(), "TOVAN_RECIPE_ON_FAILURE_TIMEOUT_SECONDS: 42\n");
  EXPECT_EQ(recipe_on_failure_timeout(*c, std::nullopt), 42u);
}

TEST_F(Settings, PromptEditorAndExperiments) {
  auto c = make();
  // An absent editor is a success holding no value, whereas absent experiments are an error.
  EXPECT_EQ(prompt_editor(*c).value(), std::optional<std::string>());
  EXPECT_EQ(experiments(*c).error().message(), "Configuration value not found: experiments");
  // A null in the file reads the same as an absent key.
  write(user_file(), "TOVAN_PROMPT_EDITOR: ~\nexperiments: {fast: true}\n");
  EXPECT_EQ(prompt_editor(*c).value(), std::optional<std::string>());
  EXPECT_EQ(experiments(*c), (std::map<std::string, bool>{{"fast", true}}));
  // The integer is not turned into the text "5"; a wrong type is reported.
  write(user_file(), "TOVAN_PROMPT_EDITOR: 5\n");
  EXPECT_EQ(prompt_editor(*c).error().message(),
            "Failed to deserialize value: invalid type: integer `5`, expected a string");
  write(user_file(), "TOVAN_PROMPT_EDITOR: vim -n\n");
  EXPECT_EQ(prompt_editor(*c).value(), std::optional<std::string>("vim -n"));
}

TEST_F(Settings, SlashCommandsAreWrittenWholeAndReadBack) {
  auto c = make();
  ASSERT_TRUE(save_slash_commands(*c, {{"deploy", "/r/deploy.yaml"}, {"test", "t.yaml"}}));
  EXPECT_EQ(read(user_file()),
            "slash_commands:\n- command: deploy\n  recipe_path: /r/deploy.yaml\n"
            "- command: test\n  recipe_path: t.yaml\n");
  EXPECT_EQ(c->get_param<std::vector<SlashCommandMapping>>("slash_commands")->size(), 2u);
  // Saving replaces the whole list, so an empty one removes both earlier commands but leaves the
  // key with [].
  ASSERT_TRUE(save_slash_commands(*c, {}));
  EXPECT_EQ(read(user_file()), "slash_commands: []\n");
  write(user_file(), "slash_commands: [5]\n");
  EXPECT_EQ(c->get_param<std::vector<SlashCommandMapping>>("slash_commands").error().message(),
            "Failed to deserialize value: invalid type: integer `5`, expected struct SlashCommandMapping");
}

TEST_F(Settings, ApprovalModeWords) {
  auto c = make();
  EXPECT_EQ(get_tovan_mode(*c).error().kind(), ConfigError::Kind::NotFound);
  env.set("TOVAN_MODE", "smart_approve");
  EXPECT_EQ(get_tovan_mode(*c), provider::TovanMode::SmartApprove);
  env.set("TOVAN_MODE", "yolo");
  // Read directly, an unknown word is an error that lists the accepted ones; cli_agent_settings
  // below turns the same word into Auto.
  EXPECT_EQ(get_tovan_mode(*c).error().message(),
            "Failed to deserialize value: unknown variant `yolo`, expected one of `auto`, "
            "`smart_approve`, `chat`, `approve`");

  // An unknown word gives `auto` for a command-line agent, without a message.
  env.set("TOVAN_DISABLE_SESSION_NAMING", "true");
  EXPECT_EQ(cli_agent_settings(*c), (CliAgentSettings{provider::TovanMode::Auto, true}));
  EXPECT_TRUE(logs.empty());
  env.set("TOVAN_MODE", "chat");
  EXPECT_EQ(cli_agent_settings(*c).mode, provider::TovanMode::Chat);
}

}  // namespace
}  // namespace tovan::config
