/*
 * Checks how the theme is parsed, chosen at start, changed and stored. A new thread works out its
 * starting theme afresh, so checks that depend on it run through on_fresh_thread, while a Terminal
 * supplies the settings and captures the output.
 */
#include "tovan/output/theme.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "terminal_fixture.hpp"

namespace tovan::output {
namespace {

using testing::on_fresh_thread;
using testing::Terminal;

TEST(ThemeTest, ConfigStringsParse) {
  EXPECT_EQ(theme_from_config_str("LIGHT"), Theme::Light);
  EXPECT_EQ(theme_from_config_str("Ansi"), Theme::Ansi);
  // Letter case does not matter but spaces do: " light" falls back to Dark like an unknown name.
  for (const char* other : {"dark", "solarized", "", " light"}) EXPECT_EQ(theme_from_config_str(other), Theme::Dark);
  EXPECT_EQ(theme_config_string(Theme::Light), "light");
}

TEST(ThemeTest, InitialThemeFromEnvironmentThenConfiguration) {
  {
    Terminal term;
    on_fresh_thread([] { EXPECT_EQ(current_theme(), Theme::Ansi); });
    ASSERT_TRUE(term.config().set_param("TOVAN_CLI_THEME", std::string("light")));
    on_fresh_thread([] { EXPECT_EQ(current_theme(), Theme::Light); });
  }
  // The environment wins: light applies although ansi is stored.
  Terminal term(true, {{"TOVAN_CLI_THEME", "light"}});
  ASSERT_TRUE(term.config().set_param("TOVAN_CLI_THEME", std::string("ansi")));
  on_fresh_thread([] { EXPECT_EQ(current_theme(), Theme::Light); });
}

TEST(ThemeTest, CyclingAnnouncesAndStores) {
  Terminal term;
  on_fresh_thread([&] {
    cycle_theme();
    cycle_theme();
    cycle_theme();
    EXPECT_EQ(current_theme(), Theme::Ansi);
    select_theme("dark");
    // An unknown name prints nothing and leaves dark stored, so five calls give four
    // announcements.
    select_theme("purple");
  });
  EXPECT_EQ(term.out(),
            "Switching to Light theme\nSwitching to Dark theme\nSwitching to Ansi theme\nSwitching to Dark theme\n");
  EXPECT_EQ(term.config().get_param<std::string>("TOVAN_CLI_THEME"), "dark");
}

// The announcement comes out even though the write fails; the failure goes to the error output.
TEST(ThemeTest, FailedStoreIsReportedAndThemeStillApplies) {
  Terminal term;
  // A folder where the configuration file should be makes every write fail.
  std::filesystem::create_directories(term.config().writable_path());
  on_fresh_thread([] {
    select_theme("light");
    EXPECT_EQ(current_theme(), Theme::Light);
  });
  EXPECT_EQ(term.out(), "Switching to Light theme\n");
  EXPECT_TRUE(term.err().starts_with("Failed to save theme setting to config: ")) << term.err();
}

}  // namespace
}  // namespace tovan::output
