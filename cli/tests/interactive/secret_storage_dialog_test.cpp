// The secret storage entry of `tovan configure` at a real terminal: it names the one file
// secrets are kept in, offers no other place, and writes nothing.
#include <algorithm>
#include <cctype>

#include "../test_files.hpp"
#include "interactive_fixture.hpp"

namespace tovan::cli::testing {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

TEST_F(InteractiveSession, SecretStorageNamesTheSecretsFileAndWritesNothing) {
  const std::string secrets = (root() / "config" / "secrets.yaml").string();
  const std::string before = read_file(root() / "config" / "config.yaml");
  auto term = start({"configure"});
  ASSERT_TRUE(term->wait_for("What would you like to configure?")) << term->last_screen();
  term->keys({"Down", "Down", "Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(term->wait_for("What setting would you like to configure?")) << term->last_screen();
  term->keys({"Down", "Down", "Down", "Down"});
  ASSERT_TRUE(term->wait_for("See where API keys and other secrets are kept")) << term->last_screen();
  EXPECT_EQ(lower(term->screen()).find("keyring"), std::string::npos) << term->screen();
  term->key("Enter");
  ASSERT_TRUE(term->wait_for("API keys, tokens and other secrets are stored in " + secrets + " (readable only by you)"))
      << term->last_screen();
  ASSERT_TRUE(term->wait_for("A variable of the same name in the environment takes precedence over the stored value"))
      << term->last_screen();
  EXPECT_EQ(term->wait_exit(), 0);
  const std::string screen = term->scrollback();
  EXPECT_EQ(lower(screen).find("keyring"), std::string::npos) << screen;
  // Nothing was chosen, so nothing is announced as saved.
  EXPECT_EQ(screen.find("Configuration saved successfully"), std::string::npos) << screen;
  EXPECT_EQ(read_file(root() / "config" / "config.yaml"), before);
}

}  // namespace
}  // namespace tovan::cli::testing
