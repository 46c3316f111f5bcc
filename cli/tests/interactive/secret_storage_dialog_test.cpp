// The secret storage entry of `tovan configure` at a real terminal: where secrets live now,
// the plain-text warning, the choice written to the configuration, and the notice when the
// environment overrides it.
#include "../test_files.hpp"
#include "interactive_fixture.hpp"

namespace tovan::cli::testing {
namespace {

// From the first menu to the secret storage choice: "tovan settings", then "Secret Storage".
void open_secret_storage(Terminal& term) {
  ASSERT_TRUE(term.wait_for("What would you like to configure?")) << term.last_screen();
  term.keys({"Down", "Down", "Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(term.wait_for("What setting would you like to configure?")) << term.last_screen();
  term.keys({"Down", "Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(term.wait_for("How would you like to store secrets?")) << term.last_screen();
}

TEST_F(InteractiveSession, SecretStorageChoiceIsWrittenAndShownNextTime) {
  const std::string secrets = (root() / "config" / "secrets.yaml").string();
  auto first = start({"configure"});
  open_secret_storage(*first);
  auto screen = first->screen();
  EXPECT_NE(screen.find("Current secret storage: Enabled (using system keyring)"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Note: Disabling the keyring stores secrets in a plain text file (" + secrets + ")"),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("Notice: TOVAN_DISABLE_KEYRING"), std::string::npos) << screen;
  first->keys({"Down", "Enter"});
  EXPECT_TRUE(first->wait_for("Secret storage set to file (" + secrets + "). Keep this file secure!"))
      << first->last_screen();
  EXPECT_TRUE(first->wait_for("You may need to restart tovan for this change to take effect"));
  EXPECT_EQ(first->wait_exit(), 0);
  EXPECT_NE(read_file(root() / "config" / "config.yaml").find("TOVAN_DISABLE_KEYRING: \"true\""), std::string::npos)
      << read_file(root() / "config" / "config.yaml");

  // The next run reports the file; Escape leaves without writing.
  auto second = start({"configure"});
  open_secret_storage(*second);
  EXPECT_NE(second->screen().find("Current secret storage: Disabled (using file-based storage)"), std::string::npos)
      << second->screen();
  second->key("Escape");
  EXPECT_TRUE(second->wait_exit().has_value());
  EXPECT_NE(read_file(root() / "config" / "config.yaml").find("TOVAN_DISABLE_KEYRING: \"true\""), std::string::npos);

  // The environment variable is announced before the state, and the choice made then still
  // goes to the configuration file.
  // An empty value is set all the same. (Each terminal is a tmux server of its own only once
  // the one before is gone: a running server would lend the new one its environment.)
  first.reset();
  second.reset();
  auto third = start({"configure"}, {{"TOVAN_DISABLE_KEYRING", ""}});
  open_secret_storage(*third);
  screen = third->screen();
  const auto notice =
      screen.find("Notice: TOVAN_DISABLE_KEYRING environment variable is set and will override the configuration here.");
  const auto state = screen.find("Current secret storage: ");
  ASSERT_NE(notice, std::string::npos) << screen;
  ASSERT_NE(state, std::string::npos) << screen;
  EXPECT_LT(notice, state);
  third->key("Enter");
  EXPECT_TRUE(third->wait_for("Secret storage set to system keyring (secure)")) << third->last_screen();
  EXPECT_EQ(third->wait_exit(), 0);
  EXPECT_NE(read_file(root() / "config" / "config.yaml").find("TOVAN_DISABLE_KEYRING: \"\""), std::string::npos)
      << read_file(root() / "config" / "config.yaml");
}

}  // namespace
}  // namespace tovan::cli::testing
