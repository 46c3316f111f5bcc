/*
 * Checks the exact wording of notices that the configure steps print: the saved file, an
 * overriding environment variable and an unsupported extension. Each test compares the whole of
 * `err`, so an extra line fails it too.
 */
#include "tovan/configure/shared_routines.hpp"

#include <gtest/gtest.h>

#include <tovan/configure/dialog_prompts.hpp>

#include "dialog_test_support.hpp"

namespace tovan::configure {
namespace {

class SharedRoutines : public testing::DialogFixture {
protected:
  std::unique_ptr<DialogPrompts> prompts = line_dialog_prompts();
};

TEST_F(SharedRoutines, TheSavedNoticeNamesTheWritableFile) {
  ASSERT_TRUE(print_config_saved(*prompts, config()));
  EXPECT_EQ(err.str(), "└ Configuration saved successfully to " + (folder.path() / "config.yaml").string() + "\n");
}

TEST_F(SharedRoutines, TheOverrideNoticeShowsForAnySetVariable) {
  show_env_override_notice(*prompts, config(), "TOVAN_MODE");
  EXPECT_EQ(err.str(), "");
  // A variable set to an empty string still counts as set. The later value "\xff" is not valid
  // UTF-8 and adds no notice, so the three calls leave a single line in `err`.
  env.set("TOVAN_MODE", "");
  show_env_override_notice(*prompts, config(), "TOVAN_MODE");
  env.set("TOVAN_CLI_MIN_PRIORITY", "\xff");
  show_env_override_notice(*prompts, config(), "TOVAN_CLI_MIN_PRIORITY");
  EXPECT_EQ(err.str(), "● Notice: TOVAN_MODE environment variable is set and will override the configuration here.\n");
}

TEST_F(SharedRoutines, ExtensionWarningsGoToStandardError) {
  write_config("extensions:\n  legacy: {enabled: true, type: sse, name: legacy}\n");
  print_extension_warnings(config());
  EXPECT_EQ(err.str(), "Warning: 'legacy': SSE is unsupported, migrate to streamable_http\n");
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace tovan::configure
