/*
 * Checks what handle_configure does around the dialogs it starts, with stubs in place of the
 * dialogs. The stubs count runs or write a config file, then return a result the test has chosen,
 * while the prompts read typed lines. A test prepares the file and the results, types its answers,
 * calls run, and checks the result and the exact output. Without a config file the command
 * welcomes the user and offers a first choice; with one it opens the menu.
 */
#include "tovan/configure/configure_entry.hpp"

#include <gtest/gtest.h>

#include <tovan/async/runtime.hpp>
#include <tovan/config/extensions.hpp>
#include <tovan/configure/dialog_prompts.hpp>

#include "dialog_test_support.hpp"

#include "tovan/async/task.hpp"

namespace tovan::configure {
namespace {

// The stubs capture this and read the result members when they are called, so a test may set a
// result after construction and change it between runs.
class ConfigureEntry : public testing::DialogFixture {
protected:
  ConfigureEntry() {
    // The command refuses to run without a terminal, so the fixture claims one by default.
    console.in_is_tty = true;
    flows.menu = [this]() -> async::Task<Result<void>> {
      ++menu_runs;
      co_return menu_result;
    };
    flows.provider_dialog = [this]() -> async::Task<std::expected<bool, DialogFailure>> {
      write_config("active_provider: openai\n");  // what a dialog writes before it fails
      co_return dialog_result;
    };
    flows.openrouter_setup = [this]() -> async::Task<Result<void>> {
      write_config("active_provider: openrouter\n");
      co_return sign_in_result;
    };
    // A copy of the same stub: both sign-ins write the same file and return sign_in_result, and
    // only the service named in the messages tells them apart.
    flows.tetrate_setup = flows.openrouter_setup;
  }

  // Drives the coroutine to its end and evaluates config() again for each run, which matters to
  // tests that call it more than once.
  Result<void> run() { return runtime.block_on(handle_configure(config(), *prompts, flows)); }
  bool config_exists() { return std::filesystem::exists(folder.path() / "config.yaml"); }

  async::Runtime runtime;
  std::unique_ptr<DialogPrompts> prompts = line_dialog_prompts();
  ConfigureFlows flows;
  int menu_runs = 0;
  Result<void> menu_result;
  std::expected<bool, DialogFailure> dialog_result = true;
  Result<void> sign_in_result;
};

constexpr const char* kWelcome =
    "\nWelcome to tovan! Let's get you set up.\n  you can rerun this command later to update your configuration\n\n\n";
// The escape sequence that makes the cursor visible. It is expected as the last output of a run
// that had a terminal, whether it succeeded or failed.
constexpr const char* kShowCursor = "\x1b[?25h";

TEST_F(ConfigureEntry, WithoutATerminalNothingRuns) {
  console.in_is_tty = false;
  // With a file in place the menu would be next, so a count of zero shows that the terminal check
  // comes first.
  write_config("x: 1\n");
  auto refused = run();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "tovan configure requires an interactive terminal.\nIf you installed via 'curl ... | bash', run 'tovan "
            "configure' separately after installation.");
  EXPECT_EQ(menu_runs, 0);
  EXPECT_EQ(out.str() + err.str(), "");
}

TEST_F(ConfigureEntry, AnExistingFileOpensTheMenuAndItsErrorIsTheResult) {
  write_config("x: 1\n");
  menu_result = std::unexpected(interrupted_error());
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "operation interrupted");
  EXPECT_EQ(menu_runs, 1);
  // The menu's error is returned and not printed here, so the output holds nothing but the cursor
  // sequence.
  EXPECT_EQ(out.str(), kShowCursor);
}

TEST_F(ConfigureEntry, CancellingTheFirstChoiceIsTheCommandsError) {
  // Empty input ends at the first choice, which counts as an interruption.
  type("");
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_TRUE(is_interrupted(result.error()));
  EXPECT_EQ(out.str(), std::string(kWelcome) + kShowCursor);
  EXPECT_FALSE(config_exists());
}

TEST_F(ConfigureEntry, AFailedSignInLeavesNoConfigurationBehind) {
  // Only the top message is shown, not its causes.
  sign_in_result = std::unexpected(Error::with_causes("Authentication timeout - please try again", {"no callback"}));
  // Both answers are typed ahead and each run takes one: 1 for OpenRouter, 2 for Tetrate. The
  // second run can only show the welcome again because the first removed the file its stub had
  // written.
  type("1\n2\n");
  auto first = run();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "OpenRouter authentication failed: Authentication timeout - please try again");
  EXPECT_FALSE(config_exists());
  ASSERT_FALSE(run());
  EXPECT_EQ(out.str(), std::string(kWelcome) +
                           "\n  Error OpenRouter authentication failed: Authentication timeout - please try again \n"
                           "  Please try again or use manual configuration\n" +
                           kShowCursor + kWelcome +
                           "\n  Error Tetrate Agent Router Service authentication failed: Authentication timeout - "
                           "please try again \n  Please try again or use manual configuration\n" +
                           kShowCursor);

  sign_in_result = {};
  type("1\n");
  // Drops the output of the two failed runs, so the comparison below sees this run alone.
  out.str("");
  ASSERT_TRUE(run());
  EXPECT_TRUE(config_exists());
  EXPECT_EQ(out.str(), std::string(kWelcome) + kShowCursor);
}

TEST_F(ConfigureEntry, ASavedManualSetUpEnablesTheDeveloperExtension) {
  // 3 is the manual set-up. The fixture's dialog_result is true by default, which stands for a
  // saved provider.
  type("3\n");
  ASSERT_TRUE(run());
  EXPECT_EQ(out.str(), std::string(kWelcome) +
                           "\n  Tip: Run 'tovan configure' again to adjust your config or add extensions\n" + kShowCursor);
  auto all = config::extensions::get_all_extensions(config());
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].first, "developer");
  EXPECT_TRUE(all[0].second.enabled);
  EXPECT_EQ(all[0].second.config.as<extension::BuiltinExtension>()->display_name, "Developer");
}

TEST_F(ConfigureEntry, AnUnsavedOrFailedManualSetUpIsReportedAndUndone) {
  const std::string generic_tail =
      " \n  We did not save your config, inspect your credentials\n   and run 'tovan configure' again to ensure tovan "
      "can connect\n";
  // The dialog has three outcomes: true for saved, false for not saved, or an error. The cases
  // here use the last two; message is what appears between the welcome and the cursor sequence.
  struct Case {
    std::expected<bool, DialogFailure> dialog;
    std::string message;
  };
  // Four kinds of configuration error have advice of their own. The lock error and the plain error
  // share the general advice in generic_tail.
  const std::vector<Case> cases = {
      {false,
       "\n  Warning: We did not save your config, inspect your credentials\n   and run 'tovan configure' again to "
       "ensure tovan can connect\n"},
      {std::unexpected(DialogFailure(config::ConfigError::not_found("OPENAI_API_KEY"))),
       "\n  Error Required configuration key 'OPENAI_API_KEY' not found \n  Please provide this value and run 'tovan "
       "configure' again\n"},
      {std::unexpected(DialogFailure(config::ConfigError::deserialize("bad number"))),
       "\n  Error Invalid configuration value: bad number \n  Please check your input and run 'tovan configure' "
       "again\n"},
      {std::unexpected(DialogFailure(config::ConfigError::file("Permission denied"))),
       "\n  Error Failed to access config file: Permission denied \n  Please check file permissions and run 'tovan "
       "configure' again\n"},
      {std::unexpected(DialogFailure(config::ConfigError::directory("read-only"))),
       "\n  Error Failed to access config directory: read-only \n  Please check directory permissions and run 'tovan "
       "configure' again\n"},
      {std::unexpected(DialogFailure(config::ConfigError::lock("busy"))),
       "\n  Error Failed to lock config file: busy" + generic_tail},
      {std::unexpected(DialogFailure(Error("operation interrupted"))), "\n  Error operation interrupted" + generic_tail},
  };
  for (const auto& c : cases) {
    dialog_result = c.dialog;
    type("3\n");
    out.str("");
    // Shown on standard output, and the command's error as well: a failed set-up exits 1.
    auto result = run();
    ASSERT_FALSE(result);
    // c.dialog asks whether there is a value, not whether that value is true. The case holding
    // false therefore takes the fixed message, and the error cases take the text of their failure.
    EXPECT_EQ(result.error().message(), c.dialog ? std::string("The provider was not set up; nothing was saved")
                                                 : failure_error(c.dialog.error()).message());
    // The stub wrote a file before it returned, so this shows it was removed. The next case needs
    // that too, or it would open the menu instead of the welcome.
    EXPECT_FALSE(config_exists());
    EXPECT_EQ(out.str(), std::string(kWelcome) + c.message + kShowCursor);
  }
}

}  // namespace
}  // namespace tovan::configure
